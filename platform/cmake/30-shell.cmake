# The window shell (GTK 3 + WebKitGTK 4.1) and the front end compiled into the program.
pkg_check_modules(SORVANE_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(SORVANE_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)

# Build-time packer: folder -> Brotli blob + asset table source.
add_executable(assets_pack src/assets_pack.cpp src/assets.cpp)
sorvane_role(assets_pack tool)
target_include_directories(assets_pack PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_compile_options(assets_pack PRIVATE ${SORVANE_WARNINGS})
target_link_libraries(assets_pack PRIVATE PkgConfig::SORVANE_BROTLI OpenSSL::Crypto)

# sorvane_pack_ui(<out variable> <folder> <function>): generates the table of
# every file under <folder> (dot-files, node_modules and the top-level tests/
# and tools/ folders left out) and puts the generated source's path in <out variable>.
function(sorvane_pack_ui out folder fn)
  file(GLOB_RECURSE _rel CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE ${folder} "${folder}/*")
  list(FILTER _rel EXCLUDE REGEX "(^|/)node_modules/|(^|/)\\.|^tests/|^tools/")
  list(TRANSFORM _rel PREPEND "${folder}/" OUTPUT_VARIABLE _files)
  set(_cpp ${CMAKE_CURRENT_BINARY_DIR}/${fn}.cpp)
  set(_bin ${CMAKE_CURRENT_BINARY_DIR}/${fn}.bin)
  add_custom_command(OUTPUT ${_cpp} ${_bin}
    COMMAND assets_pack ${folder} ${_cpp} ${_bin} ${fn}
    DEPENDS assets_pack ${_files}
    COMMENT "Packing ${folder}"
    VERBATIM)
  # The blob goes in with .incbin, which the compiler cannot see.
  set_source_files_properties(${_cpp} PROPERTIES OBJECT_DEPENDS ${_bin})
  set(${out} ${_cpp} PARENT_SCOPE)
endfunction()

sorvane_pack_ui(_ui_table ${PROJECT_SOURCE_DIR}/ui embedded_ui)
# Generated sources are added after the target exists (they appear only at build time).
sorvane_library(sorvane_assets
  SOURCES src/assets.cpp
  DEPS PkgConfig::SORVANE_BROTLI OpenSSL::Crypto)
target_sources(sorvane_assets PRIVATE ${_ui_table})

if(SORVANE_TESTS AND NOT SORVANE_FUZZ)
  sorvane_pack_ui(_fixture_table ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell_fixture shell_fixture_ui)
  sorvane_test_library(sorvane_shell_fixture_ui
    SOURCES ${_fixture_table}
    DEPS sorvane_assets)
  sorvane_test(assets_tests
    SOURCES tests/shell_assets_test.cpp
    DEPS sorvane_shell_fixture_ui)
endif()

# The files the page may name; the application state asks it before it
# reads or writes a path the page sent.
sorvane_library(sorvane_page_paths
  SOURCES src/page_paths.cpp
  DEPS nlohmann_json::nlohmann_json)

# The window's size and place handed to the program that starts again after an erase.
sorvane_library(sorvane_window_geometry
  SOURCES src/window_geometry.cpp)

# A second start on a folder in use asks the running program for its window.
sorvane_library(sorvane_window_summons
  SOURCES src/window_summons.cpp
  DEPS sorvane_util Boost::headers Threads::Threads)

sorvane_test(window_summons_tests
  SOURCES tests/window_summons_test.cpp
  DEPS sorvane_window_summons sorvane_testing
  LABELS tsan)

sorvane_test(window_geometry_tests
  SOURCES tests/window_geometry_test.cpp
  DEPS sorvane_window_geometry sorvane_testing)

sorvane_library(sorvane_shell
  SOURCES src/shell_core.cpp src/shell_acl.cpp src/shell_bridge.cpp src/shell_gtk.cpp src/drawing.cpp src/shell_paths.cpp src/portal_theme.cpp
  DEPS sorvane_window_geometry sorvane_page_paths sorvane_assets sorvane_util sorvane_data_folder PkgConfig::SORVANE_WEBKIT nlohmann_json::nlohmann_json Boost::headers Threads::Threads)

# The loopback transport exists only in test builds; the program never links it.
if(SORVANE_TESTS AND NOT SORVANE_FUZZ)
  sorvane_test_library(sorvane_shell_testing
    SOURCES src/shell_test_transport.cpp
    DEPS sorvane_shell sorvane_util OpenSSL::Crypto)
endif()

sorvane_test(shell_tests
  SOURCES tests/shell_core_test.cpp tests/drawing_test.cpp
  DEPS sorvane_shell
  LABELS tsan)

if(TARGET sorvane_shell_testing)
  sorvane_test(shell_transport_tests
    SOURCES tests/shell_transport_test.cpp
    DEPS sorvane_shell_testing sorvane_shell_fixture_ui)
endif()

sorvane_test(portal_theme_tests
  SOURCES tests/portal_theme_test.cpp
  DEPS sorvane_shell sorvane_testing sorvane_testing_portal)
