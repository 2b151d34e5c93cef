# The window as the program configures it: the embedded entry page carries the
# window's policy, and (from scripts/test.d/shell.sh, under a display and with
# chromium, not in the plain CTest passes) the real WebKitGTK window and the
# browser suites over the loopback test transport.
sorvane_test(embedded_ui_tests
  SOURCES tests/embedded_ui_test.cpp
  DEPS sorvane_app_config)

# The test host's back end and its seeds, without a window.
sorvane_test(ui_seed_tests
  SOURCES tests/ui_seed_test.cpp tests/ui_backend.cpp tests/ui_host_seed.cpp tests/ui_host_features.cpp
  DEPS sorvane_app_desktop sorvane_media sorvane_testing_app)

if(SORVANE_TESTS AND NOT SORVANE_FUZZ AND SORVANE_SANITIZE STREQUAL "")
  sorvane_pack_ui(_test_page ${CMAKE_CURRENT_SOURCE_DIR}/tests/browser/page shell_test_page)
  sorvane_test_library(sorvane_shell_test_page
    SOURCES ${_test_page}
    DEPS sorvane_assets)

  add_executable(shell_window_tests tests/shell_window_test.cpp)
  sorvane_role(shell_window_tests test)
  target_compile_options(shell_window_tests PRIVATE ${SORVANE_WARNINGS})
  target_link_libraries(shell_window_tests PRIVATE sorvane_app_config sorvane_shell_test_page GTest::gtest GTest::gtest_main)

  # The real front end in the window, with a fake desktop portal, a fake
  # notification server, the program's back end and XTest's pointer.
  pkg_check_modules(SORVANE_XTEST REQUIRED IMPORTED_TARGET xtst x11)
  add_executable(ui_window_tests tests/ui_window_test.cpp tests/ui_desktop_window_test.cpp tests/ui_backend.cpp
                 tests/ui_host_seed.cpp tests/ui_host_features.cpp tests/xtest_pointer.cpp)
  sorvane_role(ui_window_tests test)
  target_compile_options(ui_window_tests PRIVATE ${SORVANE_WARNINGS})
  target_link_libraries(ui_window_tests PRIVATE sorvane_app_config sorvane_app_desktop sorvane_app_commands
                        sorvane_media sorvane_testing sorvane_testing_app sorvane_testing_portal
                        PkgConfig::SORVANE_XTEST GTest::gtest GTest::gtest_main)
  # The Games tab in the window.
  target_sources(ui_window_tests PRIVATE tests/ui_games_window_test.cpp)
  # The radar and a conversation in the window, compared with this engine's
  # reference pictures (kept beside the suite, found through the source folder).
  target_sources(ui_window_tests PRIVATE tests/ui_pictures_window_test.cpp)
  sorvane_test_paths(ui_window_tests)

  # The media scheme seen from the real front end in the window, on a seeded back end.
  add_executable(media_window_tests tests/media_window_test.cpp tests/ui_backend.cpp tests/ui_host_seed.cpp
                                    tests/ui_host_features.cpp)
  sorvane_role(media_window_tests test)
  target_compile_options(media_window_tests PRIVATE ${SORVANE_WARNINGS})
  target_link_libraries(media_window_tests PRIVATE sorvane_app_config sorvane_app_desktop sorvane_app_commands
                        sorvane_media sorvane_testing sorvane_testing_app GTest::gtest GTest::gtest_main)

  # The real back end behind the loopback transport, for the front end's browser suites.
  add_executable(ui_test_host tests/ui_test_host.cpp tests/ui_backend.cpp tests/ui_host_seed.cpp tests/ui_host_features.cpp)
  sorvane_role(ui_test_host test)
  target_compile_options(ui_test_host PRIVATE ${SORVANE_WARNINGS})
  target_link_libraries(ui_test_host PRIVATE sorvane_app_desktop sorvane_app_commands sorvane_media
                        sorvane_testing_app sorvane_shell_testing)

  add_executable(shell_transport_host tests/shell_transport_host.cpp)
  sorvane_role(shell_transport_host test)
  target_compile_options(shell_transport_host PRIVATE ${SORVANE_WARNINGS})
  target_link_libraries(shell_transport_host PRIVATE sorvane_app_config sorvane_shell_testing sorvane_shell_test_page)
endif()
