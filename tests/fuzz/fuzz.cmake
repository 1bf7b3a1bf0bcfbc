# Fuzz targets of the decoders (json, msgpack) and the compiled-module loader.
# With clang they are libFuzzer binaries (the firmware is instrumented too);
# with any other compiler they are plain drivers that run each file given.
# Not part of the test suite.
set(TW_FUZZ_TARGETS json msgpack sko)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(TW_FUZZ_ENGINE -fsanitize=fuzzer)
  target_compile_options(tw_firmware PRIVATE -fsanitize=fuzzer-no-link,address -Wno-error)
  target_compile_options(tw_host PRIVATE -fsanitize=address -Wno-error)
  target_link_options(tw_firmware INTERFACE -fsanitize=address)
else()
  set(TW_FUZZ_ENGINE)
endif()
foreach(t ${TW_FUZZ_TARGETS})
  if(TW_FUZZ_ENGINE)
    add_executable(fuzz_${t} ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_${t}.cpp)
    target_compile_options(fuzz_${t} PRIVATE -fsanitize=fuzzer,address)
    target_link_options(fuzz_${t} PRIVATE -fsanitize=fuzzer,address)
  else()
    add_executable(fuzz_${t} ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_${t}.cpp ${CMAKE_SOURCE_DIR}/tests/fuzz/driver_main.cpp)
  endif()
  target_link_libraries(fuzz_${t} PRIVATE tw_all)
  set_target_properties(fuzz_${t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endforeach()
