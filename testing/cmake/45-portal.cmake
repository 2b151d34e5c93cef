# A fake desktop portal (the appearance settings) and a fake notification
# server for the window's suites.
pkg_check_modules(SORVANE_TESTING_GIO REQUIRED IMPORTED_TARGET gio-2.0)
sorvane_test_library(sorvane_testing_portal
  SOURCES src/fake_portal.cpp src/fake_notifications.cpp
  DEPS PkgConfig::SORVANE_TESTING_GIO)
