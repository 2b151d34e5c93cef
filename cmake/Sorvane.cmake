# Shared build rules. Every module keeps one small file per component under
# <module>/cmake/*.cmake, so components can be added without touching shared lists.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(spdlog REQUIRED)
find_package(Boost 1.81 REQUIRED)
if(SORVANE_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

set(SORVANE_WARNINGS -Wall -Wextra -Wno-unused-parameter)

if(SORVANE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(SORVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(SORVANE_FUZZ)
  # Libraries get coverage instrumentation; the fuzzer main comes with each target.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# A component whose files are still being written is left out with a warning,
# so one unfinished component does not stop the rest of the tree from building.
# Under CI every listed file must exist.
function(sorvane_sources_present out)
  set(ok TRUE)
  foreach(src ${ARGN})
    if(IS_ABSOLUTE "${src}")
      set(path "${src}")
    else()
      set(path "${CMAKE_CURRENT_SOURCE_DIR}/${src}")
    endif()
    if(NOT EXISTS "${path}")
      if(DEFINED ENV{CI})
        message(FATAL_ERROR "missing source: ${path}")
      endif()
      message(WARNING "missing source ${path}: target left out")
      set(ok FALSE)
    endif()
  endforeach()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

# sorvane_library(NAME SOURCES ... DEPS ...)
# Headers live in <module>/include, shared by every library of the module.
function(sorvane_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  sorvane_sources_present(ok ${A_SOURCES})
  if(NOT ok OR NOT A_SOURCES)
    return()
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_compile_options(${name} PRIVATE ${SORVANE_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

if(NOT TARGET tsan_tests)
  add_custom_target(tsan_tests)
endif()

# sorvane_test(NAME SOURCES ... DEPS ... [LABELS ...])
# Labels: tsan (also run under the thread sanitizer), slow (skipped in the
# address-sanitizer pass), browser (needs chromium).
function(sorvane_test name)
  if(NOT SORVANE_TESTS OR SORVANE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  # The thread-sanitizer build holds only the suites labelled tsan.
  if(SORVANE_SANITIZE STREQUAL "thread" AND NOT "tsan" IN_LIST A_LABELS)
    return()
  endif()
  sorvane_sources_present(ok ${A_SOURCES})
  if(NOT ok OR NOT A_SOURCES)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  if("tsan" IN_LIST A_LABELS)
    add_dependencies(tsan_tests ${name})
  endif()
  target_compile_options(${name} PRIVATE ${SORVANE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE SORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${A_LABELS}")
endfunction()

# Source files under fuzz/ and bench/ name their libraries in a first-lines comment:
#   // links: sorvane_wire sorvane_frames
function(sorvane_links_of file out)
  file(STRINGS ${file} lines REGEX "^// links:")
  set(libs "")
  foreach(line ${lines})
    string(REGEX REPLACE "^// links:[ ]*" "" rest "${line}")
    separate_arguments(rest UNIX_COMMAND "${rest}")
    list(APPEND libs ${rest})
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()
