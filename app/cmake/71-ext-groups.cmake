# The window's "ext" command (routing to the feature holders' actions) and
# the group commands, registered in bodies.cpp.
set(_ext_group_sources src/commands/ext.cpp src/commands/group_commands.cpp)
sorvane_sources_present(${_ext_group_sources})
target_sources(sorvane_app_commands PRIVATE ${_ext_group_sources})
target_link_libraries(sorvane_app_commands PUBLIC sorvane_app_messaging)

sorvane_test(ext_command_tests
  SOURCES tests/ext_command_test.cpp
  DEPS sorvane_app_commands sorvane_testing_app
  LABELS tsan)

sorvane_test(group_commands_tests
  SOURCES tests/group_commands_test.cpp
  DEPS sorvane_app_commands sorvane_testing_app
  LABELS tsan)
