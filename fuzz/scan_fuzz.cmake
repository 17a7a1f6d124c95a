# The barcode readers' fuzz target (libFuzzer, clang): pictures through
# decoding, cropping, scaling and a scan; arbitrary frames through the
# capture reader's pipeline and the colour conversion. Included from the
# top level when BRENOXA_FUZZ is on:
#   cmake --build build-fuzz --target scan_fuzz
#   build-fuzz/scan_fuzz -runs=1000000 fuzz/corpus/scan
# With another compiler it is linked with Replay.cpp into a plain program
# that runs the files and folders given on its command line.
add_executable(scan_fuzz ${CMAKE_CURRENT_LIST_DIR}/scan_fuzz.cpp)
target_link_libraries(scan_fuzz PRIVATE vsec_barcode)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(scan_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(scan_fuzz PRIVATE -fsanitize=fuzzer)
else()
  target_sources(scan_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Replay.cpp)
endif()
