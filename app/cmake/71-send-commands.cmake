# The window's commands that send and act on messages and contacts (send,
# wave, react, edit, delete, typing, open_chat, accept, set_timer), registered
# in bodies.cpp, and the store query of their own.
set(_send_command_sources src/commands/send_command.cpp src/commands/send_actions.cpp
    src/commands/contact_commands.cpp)
sorvane_sources_present(${_send_command_sources} src/store/store_actions.cpp)
target_sources(sorvane_app_store PRIVATE src/store/store_actions.cpp)
target_sources(sorvane_app_commands PRIVATE ${_send_command_sources})
target_link_libraries(sorvane_app_commands PUBLIC sorvane_app_messaging)

# Through the dispatcher, on complete applications (AppMesh).
sorvane_test(send_commands_tests
  SOURCES tests/send_command_test.cpp tests/message_actions_test.cpp tests/contact_commands_test.cpp
  DEPS sorvane_app_commands sorvane_testing_app
  LABELS tsan)
