# Groups: cards and membership, leaving, and the resends of cards and group
# messages. The card reader is pure (no runtime), so its fuzz target links it
# alone; the records of groups left are a store file of their own.
sorvane_library(sorvane_app_group_card
  SOURCES src/messenger/group_card.cpp
  DEPS sorvane_app_wire_message)

sorvane_sources_present(src/store/store_groups.cpp)
target_sources(sorvane_app_store PRIVATE src/store/store_groups.cpp)

set(_groups_sources src/messenger/groups.cpp src/messenger/group_resend.cpp)
sorvane_sources_present(${_groups_sources})
target_sources(sorvane_app_messaging PRIVATE ${_groups_sources})
target_link_libraries(sorvane_app_messaging PUBLIC sorvane_app_group_card)

sorvane_test(group_card_tests
  SOURCES tests/group_card_test.cpp
  DEPS sorvane_app_group_card sorvane_testing)

# Between complete applications (AppMesh), through the intake.
sorvane_test(groups_tests
  SOURCES tests/groups_test.cpp
  DEPS sorvane_testing_app
  LABELS tsan)
