# Clang's thread-safety analysis of the locks' annotations (pf::Mutex,
# PF_GUARDED_BY, ...) as part of a clang build's compile, its findings errors:
# on every library, stand-in and tool, the units scripts/thread-safety covers
# (not the tests, benchmarks or fuzz programs, whose own locks are not
# annotated). scripts/test turns it on in the ThreadSanitizer build, and has
# scripts/thread-safety parse only the units that build did not compile.
# The same units are held to the exit rule there (README, Architecture): no
# object of static storage has an exit-time destructor, since exit() would
# destroy it under a thread that could not be stopped in time; a static that
# needs one is held by pf::NoDestructor (-Wexit-time-destructors, an error).
option(BRENOXA_THREAD_SAFETY "Compile the libraries, stand-ins and tools with clang's thread-safety analysis and -Wexit-time-destructors, findings as errors" OFF)
if(BRENOXA_THREAD_SAFETY)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "BRENOXA_THREAD_SAFETY needs clang (CC=clang-19 CXX=clang++-19)")
  endif()
  set(_left_out "")
  foreach(dir tests bench fuzz)
    list(APPEND _left_out "$<PATH:IS_PREFIX,${CMAKE_SOURCE_DIR}/${dir},$<TARGET_PROPERTY:SOURCE_DIR>>")
  endforeach()
  list(JOIN _left_out "," _left_out)
  add_compile_options("$<$<NOT:$<OR:${_left_out}>>:-Wthread-safety;-Wthread-safety-beta;-Werror=thread-safety;-Werror=thread-safety-beta;-Wexit-time-destructors;-Werror=exit-time-destructors>")
endif()

# Compiles <target> in batches of <batch> units (0: all of them in one); the
# units of cmake/UnitySkip.cmake among <sources> are compiled on their own.
function(_brenoxa_unity target batch sources)
  # The batch files are written here rather than by CMake's UNITY_BUILD, whose
  # files include each unit by its absolute path: that path is part of what
  # ccache hashes, so no other checkout could reuse the objects. These include
  # each unit by its path relative to the batch file.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  include(${CMAKE_SOURCE_DIR}/cmake/UnitySkip.cmake)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity)
  set(content "")
  set(count 0)
  set(index 0)
  set(batched "")
  foreach(source IN LISTS sources)
    get_filename_component(abs ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    if(rel IN_LIST BRENOXA_UNITY_SKIP OR NOT abs MATCHES "\\.cpp$")
      continue()
    endif()
    file(RELATIVE_PATH from_batch ${dir} ${abs})
    string(APPEND content "#include \"${from_batch}\"\n")
    list(APPEND batched ${abs})
    math(EXPR count "${count} + 1")
    if(count EQUAL batch)
      file(CONFIGURE OUTPUT ${dir}/unity_${index}.cpp CONTENT "${content}")
      target_sources(${target} PRIVATE ${dir}/unity_${index}.cpp)
      math(EXPR index "${index} + 1")
      set(content "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    file(CONFIGURE OUTPUT ${dir}/unity_${index}.cpp CONTENT "${content}")
    target_sources(${target} PRIVATE ${dir}/unity_${index}.cpp)
  endif()
  if(batched)
    set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
  endif()
endfunction()

# brenoxa_test(<name> SOURCES <files...> LIBS <targets...> LABELS <labels...>
#              [SHARDS <n>] [CASE_TIMEOUT <seconds>])
#
# One GoogleTest executable. Every test case runs in a process of its own, so
# process-wide state (shared instances, the clock, the home directory) never
# leaks from one case into another; but the program is not started afresh for
# each: ctest runs it as <n> shards (<name>/shard-I-of-N), and each shard forks
# a child per case from the started program (tests/support/CaseRunner.h).
# Starting a sanitizer-built program costs up to a second, more than most
# cases take. <n> defaults to one shard per 25 cases written in the sources,
# at most 12. A case still running after CASE_TIMEOUT seconds (default 300)
# fails. Sets <name>_SHARD_TESTS in the caller's scope to the shards' names.
function(brenoxa_test name)
  cmake_parse_arguments(ARG "" "SHARDS;CASE_TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} pf_testing GTest::gtest GTest::gmock Threads::Threads)
  # Linked at a fixed address: a position-independent program has the loader
  # patch each of its pointers at every start (2.5 million in the larger
  # sanitizer-built programs). The objects stay position-independent, as the
  # shared header was built.
  target_link_options(${name} PRIVATE -no-pie)
  _brenoxa_test_code_options(${name})
  if(BRENOXA_PCH)
    _brenoxa_test_pch()
    target_precompile_headers(${name} REUSE_FROM brenoxa_test_pch)
  endif()
  target_compile_definitions(${name} PRIVATE
      BRENOXA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
      BRENOXA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(BRENOXA_UNITY)
    # Test files in batches too: with the shared header parsed already, most of
    # a test file's cost is generating code for the inline functions and
    # templates it uses (GoogleTest's assertions, the foundation's values),
    # which a batch generates once for all its files.
    _brenoxa_unity(${name} ${BRENOXA_TEST_UNITY_BATCH} "${ARG_SOURCES}")
  endif()
  if(NOT ARG_CASE_TIMEOUT)
    set(ARG_CASE_TIMEOUT 300)
  endif()
  if(NOT ARG_SHARDS)
    set(cases 0)
    foreach(source IN LISTS ARG_SOURCES)
      get_filename_component(abs ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      file(STRINGS ${abs} found REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
      list(LENGTH found n)
      math(EXPR cases "${cases} + ${n}")
    endforeach()
    math(EXPR ARG_SHARDS "(${cases} + 24) / 25")
    if(ARG_SHARDS LESS 1)
      set(ARG_SHARDS 1)
    elseif(ARG_SHARDS GREATER 12)
      set(ARG_SHARDS 12)
    endif()
  endif()
  set(shards "")
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(i RANGE ${last})
    set(test "${name}/shard-${i}-of-${ARG_SHARDS}")
    add_test(NAME ${test} COMMAND ${name} --brenoxa_shard=${i}/${ARG_SHARDS}
             --brenoxa_case_timeout=${ARG_CASE_TIMEOUT})
    # The runner bounds each case; this only catches a runner that hangs.
    set_tests_properties(${test} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 3600)
    list(APPEND shards ${test})
  endforeach()
  set(${name}_SHARD_TESTS ${shards} PARENT_SCOPE)
  # The ThreadSanitizer run builds only what the tests labelled "concurrency" need.
  if("concurrency" IN_LIST ARG_LABELS)
    add_dependencies(concurrency_tests ${name})
  endif()
endfunction()

# The test programs' own files are built without AddressSanitizer and
# UndefinedBehaviorSanitizer, which still check every library, stand-in and
# tool the tests run, and whose runtimes every test program links: memory the
# tests allocate is still the sanitizer's (a library overrunning a test's
# buffer, or a leak, is still reported). What is given up is the checking of
# the test bodies' own accesses and arithmetic. The test files are half of a
# sanitizer build's cost, and the sanitizers' code generation for their
# assertion-heavy bodies most of that: a test batch costs a third more with
# UndefinedBehaviorSanitizer and a third more again with AddressSanitizer
# (GCC 12). Without the sanitizers they are also compiled unoptimised, which
# costs a quarter less again: the tests' time goes to the code they test, not
# to their own bodies. ThreadSanitizer keeps the test files (and their
# optimisation): synchronisation it cannot see there (a test's own atomics)
# would show up as races in what it tests.
# -DBRENOXA_TEST_SANITIZE=ON checks the test files too.
option(BRENOXA_TEST_SANITIZE "Build the tests' own files with the address and undefined-behaviour sanitizers too" OFF)
function(_brenoxa_test_code_options target)
  # Turning off a sanitizer the build does not use is harmless to GCC.
  if(BRENOXA_SANITIZE MATCHES "address|undefined" AND NOT BRENOXA_TEST_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=address,undefined -O0)
  endif()
endfunction()

# A test's helper program or library that must run without the sanitizers'
# runtime (a crash child that installs its own signal handlers, a library
# preloaded into programs that carry that runtime): the build's global
# sanitizer options are taken off the target again.
function(brenoxa_without_sanitizers target)
  foreach(property COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(options ${target} ${property})
    if(options)
      list(FILTER options EXCLUDE REGEX "^-fsanitize|^-fno-sanitize")
      set_target_properties(${target} PROPERTIES ${property} "${options}")
    endif()
  endforeach()
endfunction()

# The tests' precompiled header: GoogleTest and the foundation's headers that
# most tests include, parsed once instead of once per test file. Every test
# reuses the one header, which needs their compile flags to match the ones
# it was built with: the same global options, position-independent
# executable code, and definitions that these headers do not read.
function(_brenoxa_test_pch)
  if(TARGET brenoxa_test_pch)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/brenoxa_test_pch.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Holds the tests' precompiled header.\n")
  add_library(brenoxa_test_pch OBJECT ${source})
  # Test programs are compiled as position-independent executables.
  set_target_properties(brenoxa_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(brenoxa_test_pch PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  _brenoxa_test_code_options(brenoxa_test_pch)
  target_link_libraries(brenoxa_test_pch PRIVATE pf_testing GTest::gtest Threads::Threads)
  target_precompile_headers(brenoxa_test_pch PRIVATE
      <gtest/gtest.h>
      <atomic> <chrono> <functional> <map> <memory> <string> <thread> <vector>
      [["platform/foundation/Value.h"]]
      [["platform/foundation/RunLoop.h"]]
      [["platform/foundation/Clock.h"]])
endfunction()

# brenoxa_library(<name> FOLDER <folder> [SOURCES <files...>] [HEADERS <files...>]
#                 [PUBLIC <targets...>] [PRIVATE <targets...>])
#
# One static library of the system: every *.cpp of <folder> (a path from the
# source root, e.g. platform/foundation) and of its internal/ folder, unless
# SOURCES names them. The
# library gets an include root of its own, <build>/include/<name>, that holds
# only its folder (or only the HEADERS of it, when a folder also holds other
# libraries' folders), so `#include "platform/foundation/Value.h"` resolves
# for the library itself and for whatever links it, and for nothing else.
# Its folder and links go into <build>/brenoxa-libraries.txt, which
# scripts/architecture holds against the declaration in architecture.txt.
function(brenoxa_library name)
  cmake_parse_arguments(ARG "" "FOLDER" "SOURCES;HEADERS;PUBLIC;PRIVATE" ${ARGN})
  if(NOT ARG_FOLDER)
    message(FATAL_ERROR "brenoxa_library(${name}): FOLDER is required")
  endif()
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${ARG_FOLDER}/*.cpp
         ${CMAKE_SOURCE_DIR}/${ARG_FOLDER}/internal/*.cpp)
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  # Made afresh at every configure: a folder that moved would otherwise be
  # reached through the link of its old parent. Only the links go, not the
  # folders they point to.
  file(REMOVE_RECURSE ${root})
  if(ARG_HEADERS)
    file(MAKE_DIRECTORY ${root}/${ARG_FOLDER})
    foreach(header IN LISTS ARG_HEADERS)
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${ARG_FOLDER}/${header} ${root}/${ARG_FOLDER}/${header}
           SYMBOLIC)
    endforeach()
  else()
    get_filename_component(parent ${root}/${ARG_FOLDER} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${ARG_FOLDER} ${root}/${ARG_FOLDER} SYMBOLIC)
  endif()
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  # No precompiled header for the libraries: measured on ASan/UBSan batches,
  # the tests' header made them no faster (a batch parses its headers once
  # already, code generation is most of its cost, and reading the 80 MB
  # header costs about what the parse saves).
  if(BRENOXA_UNITY)
    # Many units per compiler run: the headers every unit includes are parsed,
    # and their inline code generated, once per batch instead of once per
    # unit. File-local helpers (anonymous namespaces, static functions,
    # constants) therefore have names unique within their library, so that any
    # units can share a batch; a unit compiled alone is listed, with its
    # reason, in cmake/UnitySkip.cmake.
    _brenoxa_unity(${name} ${BRENOXA_UNITY_BATCH} "${ARG_SOURCES}")
  endif()
  set_property(GLOBAL APPEND PROPERTY BRENOXA_LIBRARIES ${name})
  set_target_properties(${name} PROPERTIES BRENOXA_FOLDER "${ARG_FOLDER}"
                        BRENOXA_HEADERS "${ARG_HEADERS}")
endfunction()

# The links of ours and of the packages that <target> makes, as the target
# holds them at the end of the configure (whichever call added them): all of
# them in <all>, the PUBLIC ones in <public>.
function(_brenoxa_links target all public)
  get_target_property(links ${target} LINK_LIBRARIES)
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  if(NOT links)
    set(links "")
  endif()
  set(exported "")
  foreach(link IN LISTS interface)
    # A static library passes its PRIVATE links on as $<LINK_ONLY:...>.
    if(link AND NOT link MATCHES "^\\$<")
      list(APPEND exported ${link})
    endif()
  endforeach()
  set(${all} "${links}" PARENT_SCOPE)
  set(${public} "${exported}" PARENT_SCOPE)
endfunction()

# The programs defined under <dir> (not the tests, benchmarks or fuzz targets).
function(_brenoxa_programs dir out)
  set(found "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${sub})
    if(NOT rel MATCHES "^(tests|bench|fuzz)(/|$)")
      _brenoxa_programs(${sub} more)
      list(APPEND found ${more})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Writes the build's own graph to <build>/brenoxa-libraries.txt (at the end of
# the top-level CMakeLists.txt), which scripts/check-architecture holds against
# the declaration in architecture.txt and scripts/architecture draws in the
# README. One line per library:
#   library|name|folder|headers|public links|private links
# (headers: the HEADERS given, when the folder holds other libraries' folders)
# and one per program, its sources relative to its folder:
#   program|name|folder|sources||links
# Links are comma-separated, ours and the packages' alike.
function(brenoxa_write_library_graph)
  get_property(libraries GLOBAL PROPERTY BRENOXA_LIBRARIES)
  set(text "")
  foreach(name IN LISTS libraries)
    get_target_property(folder ${name} BRENOXA_FOLDER)
    get_target_property(headers ${name} BRENOXA_HEADERS)
    _brenoxa_links(${name} all public)
    set(private "")
    foreach(link IN LISTS all)
      if(NOT link IN_LIST public)
        list(APPEND private ${link})
      endif()
    endforeach()
    list(JOIN headers "," headers)
    list(JOIN public "," public)
    list(JOIN private "," private)
    string(APPEND text "library|${name}|${folder}|${headers}|${public}|${private}\n")
  endforeach()
  _brenoxa_programs(${CMAKE_SOURCE_DIR} programs)
  foreach(name IN LISTS programs)
    get_target_property(dir ${name} SOURCE_DIR)
    get_target_property(sources ${name} SOURCES)
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${dir})
    _brenoxa_links(${name} all public)
    list(JOIN sources "," sources)
    list(JOIN all "," all)
    string(APPEND text "program|${name}|${folder}|${sources}||${all}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/brenoxa-libraries.txt "${text}")
endfunction()
