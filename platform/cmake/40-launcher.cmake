# Opening a file with the desktop's default application: the interface the
# application state holds, and GIO's implementation the desktop hands it.
pkg_check_modules(SORVANE_GIO REQUIRED IMPORTED_TARGET gio-2.0)

sorvane_library(sorvane_launcher)

sorvane_library(sorvane_launcher_gio
  SOURCES src/launcher_gio.cpp
  DEPS sorvane_launcher PkgConfig::SORVANE_GIO)
