# brenoxa_test(<name> SOURCES <files...> LIBS <targets...> LABELS <labels...>)
#
# One GoogleTest executable. Each test case is discovered and run by ctest in
# its own process, so process-wide state (shared instances, the clock, the
# home directory) never leaks from one case into another.
function(brenoxa_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} pf_testing GTest::gtest GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
      BRENOXA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
      BRENOXA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_PREFIX "${name}/"
      PROPERTIES TIMEOUT 120)
  # Labels are set once the tests are known: the discovery step cannot pass a
  # list of labels through itself.
  set(label_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${label_file}"
"foreach(t IN LISTS ${name}_TESTS)
  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${ARG_LABELS}\")
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_file}")
  # The ThreadSanitizer run builds only what the tests labelled "concurrency" need.
  if("concurrency" IN_LIST ARG_LABELS)
    add_dependencies(concurrency_tests ${name})
  endif()
endfunction()
