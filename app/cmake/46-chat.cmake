# Chat messages and what changes them: the dispatch of received kinds, texts,
# Here posts, waves and typing notices; acknowledgements, read receipts,
# edits, deletions, reactions and timers.
# The reading rules are pure (no runtime, no store), so their suite and the
# fuzz target of the chat readers link them alone.
sorvane_library(sorvane_app_chat_rules
  SOURCES src/messenger/chat_rules.cpp
  DEPS sorvane_app_wire_message)

set(_chat_sources src/messenger/chat_intake.cpp src/messenger/receipts.cpp)
sorvane_sources_present(${_chat_sources})
target_sources(sorvane_app_messaging PRIVATE ${_chat_sources})
target_link_libraries(sorvane_app_messaging PUBLIC sorvane_app_chat_rules)

sorvane_test(chat_rules_tests
  SOURCES tests/chat_rules_test.cpp
  DEPS sorvane_app_chat_rules sorvane_testing)

# Between complete applications (AppMesh), through the intake.
sorvane_test(chat_tests
  SOURCES tests/chat_test.cpp
  DEPS sorvane_testing_app
  LABELS tsan)

# A text and its acknowledgement through the real radio task over the
# simulated air, with a phone stand-in process between two applications.
sorvane_test(chat_air_tests
  SOURCES tests/chat_air_test.cpp
  DEPS sorvane_testing_air)
if(TARGET chat_air_tests)
  add_dependencies(chat_air_tests sorvane-phone)
endif()
