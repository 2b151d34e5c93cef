# Chat messages and what changes them: the dispatch of received kinds, texts,
# Here posts, waves and typing notices; acknowledgements, read receipts,
# edits, deletions, reactions and timers.
set(_chat_sources src/messenger/chat_rules.cpp src/messenger/chat_intake.cpp src/messenger/receipts.cpp)
sorvane_sources_present(${_chat_sources})
target_sources(sorvane_app_messaging PRIVATE ${_chat_sources})

sorvane_test(chat_rules_tests
  SOURCES tests/chat_rules_test.cpp
  DEPS sorvane_app_messaging sorvane_testing)
