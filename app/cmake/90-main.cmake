# The program itself: build/<flavour>/app/sorvane. It only wires the shell to
# the application's libraries.
if(NOT SORVANE_FUZZ)
  sorvane_program(sorvane
    SOURCES src/main/main.cpp
    DEPS sorvane_app_config sorvane_app_desktop sorvane_app_commands sorvane_window_summons sorvane_util)

  # The program's command line, run as a child without a display.
  sorvane_test(program_cli_tests
    SOURCES tests/program_cli_test.cpp
    DEPS sorvane_testing sorvane_app_radio sorvane_data_folder)
  if(TARGET program_cli_tests)
    add_dependencies(program_cli_tests sorvane)
  endif()
endif()

# The program under a display, with a phone on the simulated air: run by
# scripts/test.d/shell.sh under xvfb-run, not by CTest.
if(SORVANE_TESTS AND NOT SORVANE_FUZZ AND SORVANE_SANITIZE STREQUAL "")
  add_executable(program_window_tests tests/program_window_test.cpp)
  sorvane_role(program_window_tests test)
  target_compile_options(program_window_tests PRIVATE ${SORVANE_WARNINGS})
  target_link_libraries(program_window_tests PRIVATE sorvane_app_profile sorvane_app_store sorvane_app_keys
                        sorvane_testing X11 GTest::gtest GTest::gtest_main)
  sorvane_test_paths(program_window_tests)
  add_dependencies(program_window_tests sorvane sorvane-phone)
endif()
