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
endif()

set(SORVANE_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# Debug info is line tables only (-g1): the sanitizers' and a debugger's
# stacks still name function, file and line, and full debug info made an
# optimised compile of a test file 1.6 times as long (17 s against 11 s).
# It stays compressed: every flavour links about a hundred test programs
# statically, and uncompressed the trees fill a small disk.
add_compile_options(-g1)
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-gz SORVANE_HAS_COMPRESSED_DEBUG)
if(SORVANE_HAS_COMPRESSED_DEBUG)
  add_compile_options(-gz)
  add_link_options(-gz)
endif()

# lld links the large sanitized test programs in well under half the time of
# the default linker; without it the default one serves.
option(SORVANE_LLD "link with lld when the compiler can use it" ON)
if(SORVANE_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld SORVANE_HAS_LLD)
  if(SORVANE_HAS_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

if(SORVANE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang 14 cannot emit its call-type check (which g++ does not have)
    # for a coroutine's frame: every file with a coroutine fails to compile.
    add_compile_options(-fno-sanitize=function)
  endif()
elseif(SORVANE_SANITIZE STREQUAL "thread")
  # Asio's strands use fences that the thread sanitizer cannot see; g++
  # warns about each, in every file that reaches Asio.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  add_link_options(-fsanitize=thread)
endif()
if(SORVANE_SANITIZE)
  # A sanitized test program holds millions of check records that point at
  # each other; as a position-independent executable every one is relocated
  # at start, which took most of a short test's time. Nothing here is a
  # shared library, so the sanitized trees link fixed-address programs.
  add_compile_options(-fno-pie)
  add_link_options(-no-pie)
endif()

if(SORVANE_FUZZ)
  # Libraries get coverage instrumentation; the fuzzer main comes with each target.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Every listed source must exist: a component that names a missing file stops
# the configuration, so a half-written component never passes unnoticed.
function(sorvane_sources_present)
  foreach(src ${ARGN})
    if(IS_ABSOLUTE "${src}")
      set(path "${src}")
    else()
      set(path "${CMAKE_CURRENT_SOURCE_DIR}/${src}")
    endif()
    get_source_file_property(generated "${path}" GENERATED)
    if(NOT EXISTS "${path}" AND NOT generated)
      message(FATAL_ERROR "missing source: ${path}")
    endif()
  endforeach()
endfunction()

# Each target of ours carries its role, which the module check reads
# (scripts/check_modules.py): library, test-library, test, program, tool (run
# by the build), bench or fuzz.
function(sorvane_role target role)
  set_property(TARGET ${target} PROPERTY SORVANE_ROLE ${role})
endfunction()

# sorvane_library(NAME [SOURCES ...] DEPS ...)
# Headers live in <module>/include/sorvane/<module>/, shared by every library
# of the module; a library sees another module's headers only by linking it.
# Without sources the library is a header-only (interface) one.
function(sorvane_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  _sorvane_library(${name} library "${A_SOURCES}" "${A_DEPS}")
endfunction()

# sorvane_test_library(NAME SOURCES ... DEPS ...): support code for tests
# only; the module check fails when a program links one.
function(sorvane_test_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  _sorvane_library(${name} test-library "${A_SOURCES}" "${A_DEPS}")
endfunction()

function(_sorvane_library name role sources deps)
  sorvane_sources_present(${sources})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_compile_options(${name} PRIVATE ${SORVANE_WARNINGS})
    target_link_libraries(${name} PUBLIC ${deps})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${deps})
  endif()
  sorvane_role(${name} ${role})
endfunction()

# sorvane_program(NAME SOURCES ... DEPS ...): a program people run (the
# messenger, the phone stand-in, the mesh tools). It may link no test library.
function(sorvane_program name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  sorvane_sources_present(${A_SOURCES})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${SORVANE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  sorvane_role(${name} program)
endfunction()

if(NOT TARGET tsan_tests)
  add_custom_target(tsan_tests)
endif()

# How many processes each test program's cases are split over under CTest:
# "<program> <shards>" lines in cmake/test-shards.txt, for the programs whose
# cases take long enough to hold up a run; every other program runs as one.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/test-shards.txt _sorvane_shard_lines REGEX "^[a-z]")
foreach(_line ${_sorvane_shard_lines})
  separate_arguments(_pair UNIX_COMMAND "${_line}")
  list(GET _pair 0 _prog)
  list(GET _pair 1 _count)
  set(SORVANE_SHARDS_${_prog} ${_count})
endforeach()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/cmake/test-shards.txt)

# sorvane_test_paths(TARGET): the folders and programs a test program needs
# (sorvane/test_paths.hpp), written into one small source of its own. A path
# compiled into a test file would make that file's compile differ in every
# clone, so the build cache could never serve it there.
function(sorvane_test_paths target)
  set(file ${CMAKE_BINARY_DIR}/test-programs/${target}_paths.cpp)
  set(q "\"")
  set(content "// Written by the build: where this tree's tests find the checkout and programs.\n")
  string(APPEND content "#include ${q}sorvane/test_paths.hpp${q}\n\nnamespace sorvane::test_paths {\n\n")
  string(APPEND content "const char* source_dir() { return ${q}${PROJECT_SOURCE_DIR}${q}; }\n")
  foreach(pair program=sorvane phone_binary=sorvane-phone radio_node_binary=sorvane-radio-node)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 fn)
    list(GET pair 1 tgt)
    string(APPEND content "const char* ${fn}() { return ${q}$<$<TARGET_EXISTS:${tgt}>:$<TARGET_FILE:${tgt}>>${q}; }\n")
  endforeach()
  string(APPEND content "\n}  // namespace sorvane::test_paths\n")
  file(GENERATE OUTPUT ${file} CONTENT "${content}")
  target_sources(${target} PRIVATE ${file})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/include)
endfunction()

# A suite's test files are compiled as one unit: each spent most of its
# compile reading the same standard library, Asio, JSON and GoogleTest
# headers (the five router suites: 18.8 s one by one, 7.7 s as one). The unit
# names its files by paths relative to itself, so its text is the same in
# every clone and the build cache serves a fresh clone in another folder.
# Only the files of cases (*_test.cpp) go in; shared fixtures compile alone.
option(SORVANE_UNITY_TESTS "compile each suite's test files as one unit" ON)

function(_sorvane_unity name out)
  set(cpps "")
  set(rest "")
  foreach(src ${ARGN})
    get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(abs MATCHES "_test\\.cpp$")
      list(APPEND cpps "${abs}")
    else()
      list(APPEND rest "${src}")
    endif()
  endforeach()
  list(LENGTH cpps count)
  if(NOT SORVANE_UNITY_TESTS OR count LESS 2)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/unity)
  set(file ${dir}/${name}.cpp)
  set(content "// Written by the build: the suite's test files, compiled as one.\n")
  foreach(abs ${cpps})
    file(RELATIVE_PATH rel ${dir} ${abs})
    string(APPEND content "#include \"${rel}\"\n")
  endforeach()
  # GENERATE rewrites it only when it changes, so it is not compiled again.
  file(GENERATE OUTPUT ${file} CONTENT "${content}")
  set(${out} ${file} ${rest} PARENT_SCOPE)
endfunction()

# sorvane_test(NAME SOURCES ... DEPS ... [LABELS ...])
# Labels: tsan (also run under the thread sanitizer), slow (skipped in the
# address-sanitizer pass), browser (needs chromium), glib (GLib in the test's
# own process: its leak suppressions need the sanitizer's slow unwinder, a
# process-wide setting that made every other case's allocations in a shared
# program twenty times as dear, so these suites get <module>_glib_tests).
# NAME is the suite's objects (an object library, so a component file can
# still add definitions, options or dependencies to it); the suites of one
# module with the same labels are linked into one test program,
# <module>_tests, <module>_tsan_tests or <module>_slow_tests: a change to a
# library then relinks a few programs, not one per suite.
function(sorvane_test name)
  if(NOT SORVANE_TESTS OR SORVANE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  # The thread-sanitizer build holds only the suites labelled tsan.
  if(SORVANE_SANITIZE STREQUAL "thread" AND NOT "tsan" IN_LIST A_LABELS)
    return()
  endif()
  sorvane_sources_present(${A_SOURCES})
  _sorvane_unity(${name} sources ${A_SOURCES})
  add_library(${name} OBJECT ${sources})
  sorvane_role(${name} test)
  # The code under test is optimised as the program is; the suites' own code
  # (fixtures, expectations, GoogleTest's templates) at -O1 compiled in about
  # four fifths of the time, and is not what the optimised tests are for.
  target_compile_options(${name} PRIVATE ${SORVANE_WARNINGS} $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  target_link_libraries(${name} PUBLIC ${A_DEPS} GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/include)

  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" module "${rel}")
  if("glib" IN_LIST A_LABELS)
    set(program ${module}_glib_tests)
  elseif("slow" IN_LIST A_LABELS)
    set(program ${module}_slow_tests)
  elseif("tsan" IN_LIST A_LABELS)
    set(program ${module}_tsan_tests)
  else()
    set(program ${module}_tests)
  endif()
  if(NOT TARGET ${program})
    _sorvane_test_program(${program} "${A_LABELS}")
  endif()
  target_link_libraries(${program} PRIVATE ${name})
  # An object library's objects reach only the target that links it itself,
  # so the shared suites a suite builds on are linked to the program too, once.
  get_target_property(linked ${program} SORVANE_OBJECT_DEPS)
  foreach(dep ${A_DEPS})
    if(TARGET ${dep})
      get_target_property(type ${dep} TYPE)
      if(type STREQUAL "OBJECT_LIBRARY" AND NOT dep IN_LIST linked)
        target_link_libraries(${program} PRIVATE ${dep})
        set_property(TARGET ${program} APPEND PROPERTY SORVANE_OBJECT_DEPS ${dep})
        list(APPEND linked ${dep})
      endif()
    endif()
  endforeach()
endfunction()

# The test program of one module and label set, and its CTest entries: its
# cases run in one process (a sanitizer's start-up costs about as much as a
# short case), or in a few shards for a long program. Each process writes its
# cases' results to <build>/test-results/, where the test command reads them,
# so a failure still names the case that failed.
function(_sorvane_test_program program labels)
  set(stub ${CMAKE_BINARY_DIR}/test-programs/${program}.cpp)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "// The cases come from the suites' object libraries.\n")
  endif()
  add_executable(${program} ${stub})
  sorvane_role(${program} test)
  sorvane_test_paths(${program})
  target_link_libraries(${program} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  if("tsan" IN_LIST labels)
    add_dependencies(tsan_tests ${program})
  endif()
  set(shards 1)
  if(DEFINED SORVANE_SHARDS_${program})
    set(shards ${SORVANE_SHARDS_${program}})
  endif()
  set(results ${CMAKE_BINARY_DIR}/test-results)
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    if(shards EQUAL 1)
      set(test_name ${program})
    else()
      set(test_name ${program}/${i})
    endif()
    add_test(NAME ${test_name}
      COMMAND ${CMAKE_COMMAND} -E env GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${i}
        $<TARGET_FILE:${program}> --gtest_output=json:${results}/${program}.${i}.json)
    set_tests_properties(${test_name} PROPERTIES LABELS "${labels}" TIMEOUT 1500)
  endforeach()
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

# Writes <build>/sorvane-targets.txt: one line per target of this tree,
# "<target> <module> <type> <role>", for the module check. Called once, at the
# end of the top-level CMakeLists.txt, when every module has been read.
function(sorvane_write_target_list)
  set(lines "")
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${sub})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    string(REGEX REPLACE "/.*" "" module "${rel}")
    if(module STREQUAL "")
      set(module "-")
    endif()
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      get_target_property(role ${t} SORVANE_ROLE)
      if(NOT role)
        set(role "-")
      endif()
      string(APPEND lines "${t} ${module} ${type} ${role}\n")
    endforeach()
  endwhile()
  file(WRITE ${CMAKE_BINARY_DIR}/sorvane-targets.txt "${lines}")
endfunction()
