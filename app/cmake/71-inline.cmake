# The inline commands' bodies (the window's read path and its small settings
# changes), registered in bodies.cpp. Search lower-cases names and queries
# with ICU.
find_package(ICU 72 REQUIRED COMPONENTS uc)

set(_inline_sources src/commands/inline_read.cpp src/commands/inline_settings.cpp src/commands/inline_text.cpp)
sorvane_sources_present(${_inline_sources})
target_sources(sorvane_app_commands PRIVATE ${_inline_sources})
target_link_libraries(sorvane_app_commands PUBLIC sorvane_app_snapshot ICU::uc)

# Through the dispatcher, on complete applications (AppMesh).
sorvane_test(inline_tests
  SOURCES tests/inline_read_test.cpp tests/inline_search_test.cpp tests/inline_settings_test.cpp
  DEPS sorvane_app_commands sorvane_testing_app
  LABELS tsan)
