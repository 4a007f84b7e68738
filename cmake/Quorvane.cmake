# Small helpers so every folder declares its targets the same way.

include(GenerateExportHeader)

# quorvane_test_needs(<test> <target>...): the targets a ctest test runs. A stage of
# scripts/test that runs some of the tests builds only their targets (and what those depend
# on), from the list written into the build tree as test_targets.txt: one line per test, its
# name and then its targets.
function(quorvane_test_needs test)
  set_property(GLOBAL APPEND PROPERTY QUORVANE_NEEDS_TESTS ${test})
  set_property(GLOBAL PROPERTY QUORVANE_NEEDS_${test} ${ARGN})
endfunction()

function(quorvane_write_test_targets)
  get_property(tests GLOBAL PROPERTY QUORVANE_NEEDS_TESTS)
  set(text "")
  foreach(test IN LISTS tests)
    get_property(needs GLOBAL PROPERTY QUORVANE_NEEDS_${test})
    list(JOIN needs " " needs)
    string(APPEND text "${test} ${needs}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/test_targets.txt CONTENT "${text}")
endfunction()
# Written once every folder has declared its tests.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quorvane_write_test_targets)

# quorvane_library(NAME <target> [LAYER] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A shared library whose headers are found from the repository root ("platform/log.h").
# LAYER marks our own foundation libraries (platform, gfx, net, res): their files carry the
# project's prefix and version (libquorvane-platform.so.1), since their plain names would
# clash with other libraries'. The deliverable libraries keep their names.
# A layer library exports only what its headers mark with its macro (QUORVANE_GFX_API from
# "gfx/gfx_export.h", generated into the build tree); everything else stays inside it.
function(quorvane_library)
  cmake_parse_arguments(Q "LAYER" "NAME" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${Q_NAME} SHARED ${Q_SOURCES})
  target_include_directories(${Q_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${Q_NAME} PUBLIC ${Q_PUBLIC_LIBS} PRIVATE ${Q_PRIVATE_LIBS})
  if(Q_LAYER)
    set_target_properties(${Q_NAME} PROPERTIES
      OUTPUT_NAME quorvane-${Q_NAME}
      VERSION ${PROJECT_VERSION}
      SOVERSION ${PROJECT_VERSION_MAJOR}
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
    string(TOUPPER ${Q_NAME} upper)
    set(exports ${CMAKE_BINARY_DIR}/exports)
    generate_export_header(${Q_NAME}
      BASE_NAME quorvane_${Q_NAME}
      EXPORT_MACRO_NAME QUORVANE_${upper}_API
      EXPORT_FILE_NAME ${exports}/${Q_NAME}/${Q_NAME}_export.h)
    target_include_directories(${Q_NAME} PUBLIC $<BUILD_INTERFACE:${exports}>)
    if(QUORVANE_TESTS)
      add_test(NAME ${Q_NAME}_exports
        COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:${Q_NAME}>
                -DNAMESPACE=${Q_NAME} -P ${CMAKE_SOURCE_DIR}/cmake/CheckExports.cmake)
      set_tests_properties(${Q_NAME}_exports PROPERTIES LABELS unit)
      quorvane_test_needs(${Q_NAME}_exports ${Q_NAME})
    endif()
  endif()
  # Libraries of the product (not the test foundations) are installed beside the programs.
  if(NOT CMAKE_CURRENT_SOURCE_DIR MATCHES "/testing$")
    set_property(GLOBAL APPEND PROPERTY QUORVANE_PRODUCT_LIBRARIES ${Q_NAME})
  endif()
endfunction()

# quorvane_ipc_namespace(<var> <test>): the IPC namespace of a test, unique to this build
# tree too, so the same test run from two checkouts at once never finds the other's mutexes.
function(quorvane_ipc_namespace var test)
  string(MD5 tree "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${tree}" 0 8 tree)
  set(${var} "${test}-${tree}" PARENT_SCOPE)
endfunction()

# quorvane_test_code(<target>): how a test's own code is compiled, shared by the test
# executables and the targets that hold their precompiled headers (whose flags must match).
# A test executable that holds several ctest tests (HOST) takes its main from
# quorvane_test_host_main instead of GoogleTest's.
function(quorvane_test_code target)
  cmake_parse_arguments(Q "HOST" "" "" ${ARGN})
  if(Q_HOST)
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock quorvane_test_host_main)
  else()
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  # Tests run threads (GoogleTest's own among them). -pthread is given to every test, not only
  # to those whose libraries ask for it, since the _REENTRANT it defines must be alike in every
  # test that shares a precompiled header.
  target_compile_options(${target} PRIVATE -pthread)
  # A test's own code is built for debugging rather than speed (-Og in place of the release
  # tree's -O2): optimising the expansions of the test macros took half of a release tree's
  # compile time. The libraries under test keep their flags.
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og>)
  if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # In a unity batch a test file is included rather than compiled itself, and GCC then
    # takes the fixtures in its anonymous namespace for a header's and warns at every test.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  if(QUORVANE_USE_PCH AND CMAKE_CXX_COMPILER_LAUNCHER)
    # For the compiler cache: GCC names the precompiled header in its preprocessed output, so
    # a lookup by the preprocessed text finds it too.
    target_compile_options(${target} PRIVATE -fpch-preprocess)
  endif()
endfunction()

# Precompiled headers (QUORVANE_PCH). Reading GoogleTest and the common standard headers took
# a large share of each test batch's compile time, again in every batch; instead
# they are compiled once per tree and each batch loads the result. The compiler takes a
# precompiled header only when the options that set macros or code generation match the ones it
# was made with (wx's definitions change the C library's types; a test is a position-independent
# executable, not a library), so each set of such options has its own, made by a small object
# library of exactly those options that the tests of that set reuse:
#   quorvane_pch_test     tests without wx's flags;
#   quorvane_pch_test_wx  tests built with wx's flags (the same headers, wx's definitions).
# Loading a precompiled header costs in proportion to its size, whatever a batch uses of it, so
# it holds only what nearly every test reads: GoogleMock (which no test includes today) and
# wx's headers are left out (loading them cost about what reading them did; and a test that
# does not link wx cannot take the functions wx's headers define). A header that
# no longer fits (flags changed) is reported by GCC (-Winvalid-pch) and read as before.
set(QUORVANE_PCH_HEADERS
  <algorithm> <array> <atomic> <cerrno> <chrono> <cmath> <condition_variable> <cstddef>
  <cstdint> <cstdio> <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional> <map>
  <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread> <utility>
  <vector> <gtest/gtest.h>)

# quorvane_pch_holder(<target>): an object library that only makes the tests' precompiled
# header, compiled as a test's code is.
function(quorvane_pch_holder target)
  set(source ${CMAKE_BINARY_DIR}/pch/${target}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Holds the precompiled header of ${target}.\n")
  add_library(${target} OBJECT ${source})
  # (CMake makes the header only for a target with a file that takes it, so this one does.)
  target_precompile_headers(${target} PRIVATE ${QUORVANE_PCH_HEADERS})
  # A test executable's code is -fPIE, not an object library's -fPIC.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${target} PRIVATE -fPIE)
  quorvane_test_code(${target})
endfunction()

# Made once, in the top folder (whose own flags are only the project's), after GoogleTest and
# wx are found.
function(quorvane_pch_holders)
  if(NOT QUORVANE_USE_PCH OR NOT QUORVANE_TESTS)
    return()
  endif()
  quorvane_pch_holder(quorvane_pch_test)
  if(QUORVANE_GUI)
    # wx's flags as a folder gets them from wx's use file.
    quorvane_pch_holder(quorvane_pch_test_wx)
    target_compile_definitions(quorvane_pch_test_wx PRIVATE ${wxWidgets_DEFINITIONS})
    target_compile_options(quorvane_pch_test_wx PRIVATE ${wxWidgets_CXX_FLAGS})
  endif()
endfunction()

# quorvane_has_wx_flags(<var> <target>): whether the target compiles with wx's definitions,
# from its folder (wx's use file) or from a library it links (directly or through others).
function(quorvane_has_wx_flags var target)
  set(${var} FALSE PARENT_SCOPE)
  if(NOT wxWidgets_DEFINITIONS)
    return()
  endif()
  list(GET wxWidgets_DEFINITIONS 0 marker)
  get_directory_property(defs COMPILE_DEFINITIONS)
  get_target_property(own ${target} COMPILE_DEFINITIONS)
  if(own)
    list(APPEND defs ${own})
  endif()
  get_target_property(pending ${target} LINK_LIBRARIES)
  set(seen)
  while(pending)
    list(POP_FRONT pending lib)
    # $<LINK_ONLY:x> and the like carry no compile flags of x.
    if(lib MATCHES "^\\$<" OR NOT TARGET "${lib}" OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(interface ${lib} INTERFACE_COMPILE_DEFINITIONS)
    if(interface)
      list(APPEND defs ${interface})
    endif()
    get_target_property(more ${lib} INTERFACE_LINK_LIBRARIES)
    if(more)
      list(APPEND pending ${more})
    endif()
  endwhile()
  if(marker IN_LIST defs)
    set(${var} TRUE PARENT_SCOPE)
  endif()
endfunction()

# The precompiled header a test takes: the one made with its set of flags.
function(quorvane_reuse_test_pch target)
  quorvane_has_wx_flags(wx ${target})
  if(wx)
    target_precompile_headers(${target} REUSE_FROM quorvane_pch_test_wx)
  else()
    target_precompile_headers(${target} REUSE_FROM quorvane_pch_test)
  endif()
endfunction()

# quorvane_test(NAME <test> SOURCES ... [LIBS ...] [LABELS unit|gui|net|...] [TIMEOUT s] [OWN_DISPLAY]
#               [SHARDS n] [HOST <executable>])
# A GoogleTest executable registered with ctest as one test. Each test gets its own
# state, config and runtime folders under the build tree so runs never meet. Window tests
# on the shared virtual display run one at a time, since their screenshots would catch each
# other's windows; OWN_DISPLAY marks a test that starts a display of its own.
# SHARDS splits a long executable into n ctest tests (<test>-1 ... <test>-n, GoogleTest's own
# sharding), each with its own folders, so they run side by side; together they run every case.
# HOST puts the test's files into a test executable shared with other tests of the same folder
# (made by the first test that names it), so an area's headers are read and its libraries
# linked once rather than once per test. The ctest test keeps its name, labels and folders and
# runs the host with its own files named (--test_sources), i.e. exactly the cases those files
# define; <test> is then a target that builds the host and whatever else the test needs
# (add_dependencies(<test> ...) works as for a test of its own). Tests sharing a host share its
# libraries, flags and the process's set-up: a test whose file sets up the process for all its
# cases (a GoogleTest environment, a main of its own, compile definitions of its own) keeps its
# own executable.
function(quorvane_test)
  if(NOT QUORVANE_TESTS)
    return()
  endif()
  cmake_parse_arguments(Q "OWN_DISPLAY" "NAME;TIMEOUT;SHARDS;HOST" "SOURCES;LIBS;LABELS" ${ARGN})
  set(args)
  if(Q_HOST)
    quorvane_test_host(${Q_HOST})
    target_sources(${Q_HOST} PRIVATE ${Q_SOURCES})
    target_link_libraries(${Q_HOST} PRIVATE ${Q_LIBS})
    set(sources)
    foreach(source IN LISTS Q_SOURCES)
      get_filename_component(source ${source} ABSOLUTE)
      file(RELATIVE_PATH source ${CMAKE_SOURCE_DIR} ${source})
      list(APPEND sources ${source})
    endforeach()
    list(JOIN sources ":" sources)
    set(args --test_sources=${sources})
    add_custom_target(${Q_NAME} ALL)
    add_dependencies(${Q_NAME} ${Q_HOST})
    set(target ${Q_HOST})
  else()
    add_executable(${Q_NAME} ${Q_SOURCES})
    target_link_libraries(${Q_NAME} PRIVATE ${Q_LIBS})
    quorvane_test_code(${Q_NAME})
    quorvane_test_executable(${Q_NAME})
    set(target ${Q_NAME})
  endif()
  if(NOT Q_LABELS)
    set(Q_LABELS unit)
  endif()
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 300)
  endif()
  if(NOT Q_SHARDS OR Q_SHARDS LESS 2)
    quorvane_register_test(${Q_NAME} ${target} "" "${Q_LABELS}" ${Q_TIMEOUT} "${Q_OWN_DISPLAY}" "${args}")
    return()
  endif()
  math(EXPR last "${Q_SHARDS} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    quorvane_register_test(${Q_NAME}-${number} ${target} "GTEST_TOTAL_SHARDS=${Q_SHARDS};GTEST_SHARD_INDEX=${index}"
                           "${Q_LABELS}" ${Q_TIMEOUT} "${Q_OWN_DISPLAY}" "${args}")
  endforeach()
endfunction()

# How every test executable is built, whether it holds one test or several.
function(quorvane_test_executable target)
  target_link_libraries(${target} PRIVATE quorvane_crash_report quorvane_test_work_folder)
  # A test's files go into one batch up to sixteen: a test executable is one of many built
  # side by side, so a second batch only read the same headers again.
  set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE 16)
  if(QUORVANE_USE_PCH)
    # Which precompiled header fits is known once the folder has set all its flags (a
    # deferred call reads its arguments when it runs, so the name is written into it now).
    cmake_language(EVAL CODE "cmake_language(DEFER CALL quorvane_reuse_test_pch [[${target}]])")
  endif()
endfunction()

# quorvane_test_host(<executable>): the shared test executable, made at its first use. Its
# tests must come from one folder, whose flags it is compiled with.
function(quorvane_test_host host)
  if(TARGET ${host})
    get_target_property(folder ${host} SOURCE_DIR)
    if(NOT folder STREQUAL CMAKE_CURRENT_SOURCE_DIR)
      message(FATAL_ERROR "the test executable ${host} is made in ${folder}; "
                          "a test of ${CMAKE_CURRENT_SOURCE_DIR} cannot join it")
    endif()
    return()
  endif()
  add_executable(${host})
  quorvane_test_code(${host} HOST)
  quorvane_test_executable(${host})
endfunction()

# quorvane_own_home_command(<var> <test> <command...>): the command that runs a test in folders
# and an IPC namespace of each run's own (testing/run_in_own_home.sh), below the test's folder
# in test-home and named after the test and the build tree.
function(quorvane_own_home_command var test)
  quorvane_ipc_namespace(ns ${test})
  set(${var} ${CMAKE_SOURCE_DIR}/testing/run_in_own_home.sh ${CMAKE_BINARY_DIR}/test-home/${test} ${ns}
      ${ARGN} PARENT_SCOPE)
endfunction()

# One ctest test of a test executable, with its own folders and IPC namespace.
function(quorvane_register_test name target extra_env labels timeout own_display args)
  quorvane_own_home_command(command ${name} $<TARGET_FILE:${target}> ${args})
  add_test(NAME ${name} COMMAND ${command})
  if(target STREQUAL name)
    quorvane_test_needs(${name} ${target})
  else()
    # The test's own target builds its host and what else the test needs.
    quorvane_test_needs(${name} ${name} ${target})
  endif()
  set(env "QUORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR};QUORVANE_BIN_DIR=${CMAKE_BINARY_DIR}/bin;QUORVANE_FIXTURE_CACHE=${CMAKE_BINARY_DIR}/test-home/fixture-pages")
  if(extra_env)
    list(APPEND env ${extra_env})
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS "${labels}"
    TIMEOUT ${timeout}
    ENVIRONMENT "${env}")
  if("gui" IN_LIST labels AND NOT own_display)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK shared_display)
  endif()
endfunction()

# quorvane_hidpi_test(NAME <test> OF <window test> [FILTER <gtest filter>])
# Runs a window test again on a screen of content scale 2 (GDK_SCALE=2), with the window
# test's own environment and its turn on the shared display.
function(quorvane_hidpi_test)
  cmake_parse_arguments(Q "" "NAME;OF;FILTER" "" ${ARGN})
  if(NOT TARGET ${Q_OF})
    return()
  endif()
  get_target_property(type ${Q_OF} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    message(FATAL_ERROR "${Q_NAME}: ${Q_OF} shares a test executable; run again only a test of its own")
  endif()
  set(args)
  if(Q_FILTER)
    set(args --gtest_filter=${Q_FILTER})
  endif()
  quorvane_own_home_command(command ${Q_NAME} $<TARGET_FILE:${Q_OF}> ${args})
  add_test(NAME ${Q_NAME} COMMAND ${command})
  quorvane_test_needs(${Q_NAME} ${Q_OF})
  get_test_property(${Q_OF} ENVIRONMENT env)
  set_tests_properties(${Q_NAME} PROPERTIES
    LABELS gui RESOURCE_LOCK shared_display ENVIRONMENT "${env};GDK_SCALE=2")
endfunction()

# quorvane_fuzz(NAME <target> SOURCES ... [LIBS ...] [MAX_LEN bytes] [SEED_DIR dir SEED_TARGET t])
# A libFuzzer target, built only with QUORVANE_FUZZ (clang); ctest runs it briefly
# on its seed folder <folder>/fuzz/<target>-seeds when that exists, and on SEED_DIR (made
# by the target SEED_TARGET) when given. MAX_LEN is the largest input it is given.
# REPLAY_ONLY: ctest only runs the target over its folders once, without new inputs (for a
# target whose fresh findings are known to lie in a library we cannot mend; it is fuzzed by
# hand, and the inputs kept in its seeds must stay clean).
function(quorvane_fuzz)
  if(NOT QUORVANE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(Q "REPLAY_ONLY" "NAME;SECONDS;MAX_LEN;SEED_DIR;SEED_TARGET" "SOURCES;LIBS" ${ARGN})
  if(NOT Q_SECONDS)
    set(Q_SECONDS 20)
  endif()
  add_executable(${Q_NAME} ${Q_SOURCES})
  set_property(GLOBAL APPEND PROPERTY QUORVANE_FUZZ_TARGETS ${Q_NAME})
  target_compile_options(${Q_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${Q_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${Q_NAME} PRIVATE ${Q_LIBS})
  add_dependencies(fuzz_all ${Q_NAME})
  set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${Q_NAME})
  file(MAKE_DIRECTORY ${corpus})
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${Q_NAME}-seeds)
  set(dirs ${corpus})
  if(EXISTS ${seeds})
    list(APPEND dirs ${seeds})
  endif()
  if(Q_SEED_DIR)
    list(APPEND dirs ${Q_SEED_DIR})
    add_dependencies(${Q_NAME} ${Q_SEED_TARGET})
  endif()
  set(options -max_total_time=${Q_SECONDS} -rss_limit_mb=2048)
  if(Q_REPLAY_ONLY)
    set(options -runs=0 -rss_limit_mb=2048)
  endif()
  if(Q_MAX_LEN)
    list(APPEND options -max_len=${Q_MAX_LEN})
  endif()
  add_test(NAME ${Q_NAME} COMMAND ${Q_NAME} ${options} ${dirs})
  set_tests_properties(${Q_NAME} PROPERTIES LABELS fuzz TIMEOUT 600)
  quorvane_test_needs(${Q_NAME} ${Q_NAME})
endfunction()

# Coverage for the fuzzers: every library a fuzz target links (directly or through others) is
# compiled with libFuzzer's coverage instrumentation, and nothing else: the tests of the same
# tree do not need it, and it made a test's compile about half as long again. In the tests'
# programs the sanitizer runtime answers the instrumentation's calls.
function(quorvane_fuzz_coverage)
  get_property(pending GLOBAL PROPERTY QUORVANE_FUZZ_TARGETS)
  set(seen)
  while(pending)
    list(POP_FRONT pending target)
    get_target_property(direct ${target} LINK_LIBRARIES)
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    foreach(lib IN LISTS direct interface)
      if(lib MATCHES "^\\$<LINK_ONLY:([^$<>]*)>$")
        set(lib ${CMAKE_MATCH_1})
      endif()
      if(NOT TARGET "${lib}")
        continue()
      endif()
      get_target_property(real ${lib} ALIASED_TARGET)
      if(real)
        set(lib ${real})
      endif()
      get_target_property(imported ${lib} IMPORTED)
      if(imported OR lib IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${lib})
      list(APPEND pending ${lib})
      get_target_property(type ${lib} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
      endif()
    endforeach()
  endwhile()
  list(SORT seen)
  message(STATUS "Libraries with the fuzzers' coverage: ${seen}")
endfunction()
if(QUORVANE_FUZZ)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quorvane_fuzz_coverage)
endif()

# quorvane_bench(NAME bench_<what> SOURCES ... [LIBS ...])
# A benchmark program; scripts/bench runs every bin/bench_* of a release tree and keeps
# the "BENCH <name> <value> <unit> ref=<ref> ratio=<value/ref>" lines they print.
function(quorvane_bench)
  if(NOT QUORVANE_BENCH)
    return()
  endif()
  cmake_parse_arguments(Q "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT Q_NAME MATCHES "^bench_")
    message(FATAL_ERROR "benchmark targets are named bench_*: ${Q_NAME}")
  endif()
  add_executable(${Q_NAME} ${Q_SOURCES})
  target_link_libraries(${Q_NAME} PRIVATE ${Q_LIBS})
endfunction()
