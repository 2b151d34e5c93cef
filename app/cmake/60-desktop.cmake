# Where the application joins the desktop shell: the set-up hook with the
# real platform, the notifier (libnotify), the media scheme and the end of
# the program.
pkg_check_modules(SORVANE_LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)

sorvane_library(sorvane_app_desktop
  SOURCES src/desktop/desktop.cpp src/desktop/desktop_ui.cpp
  DEPS sorvane_app_tasks sorvane_app_radio sorvane_app_config sorvane_shell sorvane_window_summons sorvane_launcher_gio
       PkgConfig::SORVANE_LIBNOTIFY)

sorvane_test(desktop_ui_tests
  SOURCES tests/desktop_ui_test.cpp
  DEPS sorvane_app_desktop sorvane_testing sorvane_testing_portal
  LABELS glib)
