# GoogleTest from Debian's sources, built for the 32-bit target.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
if(EXISTS /usr/src/googletest/CMakeLists.txt)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
file(GLOB TW_UNIT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
if(TW_UNIT_SOURCES)
  add_executable(tw_unit ${TW_UNIT_SOURCES})
  target_compile_options(tw_unit PRIVATE ${TW_WARN} -Wno-sign-compare)
  target_link_libraries(tw_unit PRIVATE tw_all gtest gtest_main)
  if(NOT TW_SANITIZE AND NOT TW_FUZZ)
    # the simulator's own block moves, so that the unit tests run on them too
    target_sources(tw_unit PRIVATE ${CMAKE_SOURCE_DIR}/ports/zephyr-tw/host/fast_memcpy.cpp)
  endif()
  include(GoogleTest)
  gtest_discover_tests(tw_unit DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()

# Python programs with expected output, and black-box board tests.
add_test(NAME py_corpus COMMAND ${TW_PYTHON} ${CMAKE_SOURCE_DIR}/tests/run_py.py
         --tarnwick $<TARGET_FILE:tarnwick> ${CMAKE_SOURCE_DIR}/tests/py)
set_tests_properties(py_corpus PROPERTIES TIMEOUT 900)
file(GLOB TW_BOARD_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/board/test_*.py)
foreach(t ${TW_BOARD_TESTS})
  get_filename_component(n ${t} NAME_WE)
  add_test(NAME board_${n} COMMAND ${TW_PYTHON} ${t} --tarnwick $<TARGET_FILE:tarnwick>)
  set_tests_properties(board_${n} PROPERTIES TIMEOUT 300)
endforeach()

# Oracle tests: programs whose answers are checked against reference implementations and
# published test vectors on the host (tests/oracle/test_*.py).
file(GLOB TW_ORACLE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/oracle/test_*.py)
foreach(t ${TW_ORACLE_TESTS})
  get_filename_component(n ${t} NAME_WE)
  add_test(NAME oracle_${n} COMMAND ${TW_PYTHON} ${t} --tarnwick $<TARGET_FILE:tarnwick>)
  set_tests_properties(oracle_${n} PROPERTIES TIMEOUT 120)
endforeach()

# Fuzz targets, outside the test suite: configure with -DTW_FUZZ=ON. With clang (or afl++'s
# clang wrappers) they are libFuzzer targets under the sanitizers; with another compiler
# they build as plain drivers that run the files named on their command line.
if(TW_FUZZ)
  add_executable(fuzz_inflate ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_inflate.cpp
                 ${CMAKE_SOURCE_DIR}/shared-module/zlib/inflate.cpp)
  target_include_directories(fuzz_inflate PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(fuzz_inflate PRIVATE ${TW_WARN})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_definitions(fuzz_inflate PRIVATE TW_FUZZ_LIBFUZZER=1)
    target_compile_options(fuzz_inflate PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(fuzz_inflate PRIVATE -fsanitize=fuzzer,address,undefined)
  endif()
  # The whole source-to-run path. The interpreter does not build with clang, so this target
  # brings its own coverage-guided loop (fuzz_run -fuzz DIR): GCC instruments the firmware
  # with -fsanitize-coverage=trace-pc and tests/fuzz/fuzz_cov.cpp collects the edges.
  # Configure with -DTW_SANITIZE=ON as well to run it under the sanitizers.
  add_executable(fuzz_run ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_run.cpp)
  target_compile_options(fuzz_run PRIVATE ${TW_WARN})
  target_link_libraries(fuzz_run PRIVATE tw_all)
  target_compile_options(tw_firmware PRIVATE -fsanitize-coverage=trace-pc)
  target_sources(tw_all INTERFACE ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_cov.cpp)
  # The reference inflater, when a library for the target's word size is at hand.
  find_library(TW_FUZZ_ZLIB NAMES libz.a z PATHS /usr/lib/i386-linux-gnu NO_DEFAULT_PATH)
  if(TW_FUZZ_ZLIB)
    target_compile_definitions(fuzz_inflate PRIVATE TW_FUZZ_ZLIB_ORACLE=1)
    target_link_libraries(fuzz_inflate PRIVATE ${TW_FUZZ_ZLIB})
  endif()
endif()
