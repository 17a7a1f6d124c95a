# libFuzzer programs for the crash reporter's decoders (clang only):
#   CC=clang CXX=clang++ cmake -S . -B build/fuzz -DBRENOXA_FUZZ=ON \
#       -DBRENOXA_SANITIZE=address,undefined
#   cmake --build build/fuzz --target zod_fuzz_tlv zod_fuzz_envelope zod_fuzz_body
#   build/fuzz/zod_fuzz_tlv -runs=1000000 -malloc_limit_mb=64 -close_fd_mask=1
if(BRENOXA_FUZZ)
  foreach(lib zod_core zod_protocol)
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
  foreach(target tlv envelope body)
    add_executable(zod_fuzz_${target} ${CMAKE_CURRENT_LIST_DIR}/zod_fuzz.cpp)
    target_compile_definitions(zod_fuzz_${target} PRIVATE ZOD_FUZZ_TARGET_${target})
    target_compile_options(zod_fuzz_${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(zod_fuzz_${target} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(zod_fuzz_${target} PRIVATE zod_protocol zod_core)
  endforeach()
endif()
