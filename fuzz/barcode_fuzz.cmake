# The barcode writers' fuzz target (libFuzzer, clang). Included from the top
# level when BRENOXA_FUZZ is on:
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DBRENOXA_FUZZ=ON \
#       -DBRENOXA_SANITIZE=address,undefined -DBUILD_TESTING=OFF
#   cmake --build build-fuzz --target barcode_fuzz
#   build-fuzz/barcode_fuzz -max_total_time=60 fuzz/corpus/barcode
# With another compiler it is linked with Replay.cpp into a plain program
# that runs the files and folders given on its command line.
pkg_check_modules(ZBAR REQUIRED IMPORTED_TARGET zbar)
add_executable(barcode_fuzz ${CMAKE_CURRENT_LIST_DIR}/barcode_fuzz.cpp)
target_link_libraries(barcode_fuzz PRIVATE vsec_barcode PkgConfig::ZBAR)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(vsec_barcode PRIVATE -fsanitize=fuzzer-no-link)
  target_compile_options(barcode_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(barcode_fuzz PRIVATE -fsanitize=fuzzer)
else()
  target_sources(barcode_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Replay.cpp)
endif()
