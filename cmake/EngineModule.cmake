# Helpers that every module's CMakeLists.txt uses: one static library per module, one GoogleTest executable
# beside it, and a check that each public header compiles on its own.

get_filename_component(ENGINE_ROOT_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# Test suites whose name ends in ConcurrencyTest (plain, parameterised or typed) form the `concurrency` label,
# which the ThreadSanitizer preset runs.
set(ENGINE_CONCURRENCY_TEST_FILTER "*ConcurrencyTest.*:*ConcurrencyTest/*")

# Settings shared by every target built from our own sources.
function(engine_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# engine_add_module(<target> SOURCES <file>... [DEPS <target>...])
# Builds the module as a static library named <target> and, when the name holds an underscore, an alias that
# replaces the first one with "::" (base_core -> base::core). Includes are written from the repository root.
# DEPS are linked PUBLIC: a module's headers may use those of its dependencies.
function(engine_add_module target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;DEPS")
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${ENGINE_ROOT_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  engine_target_defaults(${target})
  string(REGEX REPLACE "^([^_]+)_(.+)$" "\\1::\\2" alias "${target}")
  if(NOT alias STREQUAL target)
    add_library(${alias} ALIAS ${target})
  endif()
endfunction()

# engine_add_module_tests(<target> SOURCES <file>... DEPS <target>...)
# Builds one GoogleTest executable (main from GTest::gtest_main, GoogleMock available) and registers each of
# its tests with CTest; tests of *ConcurrencyTest suites get the label `concurrency`. Discovery runs after the
# link: CMake 3.25's PRE_TEST mode can leave a self-including test file behind after an automatic re-configure.
function(engine_add_module_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;DEPS")
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  engine_target_defaults(${target})
  set(discovery DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(${target} ${discovery}
    TEST_FILTER "${ENGINE_CONCURRENCY_TEST_FILTER}"
    PROPERTIES LABELS concurrency)
  gtest_discover_tests(${target} ${discovery}
    TEST_FILTER "-${ENGINE_CONCURRENCY_TEST_FILTER}")
endfunction()

# engine_add_header_check(<target>)
# Compiles each public header of <target>'s module (the *.h files in its folder, not internal/ nor tests/)
# alone, twice in one translation unit, so a header that misses an include or its #pragma once fails the
# build. An …Impl.h is left out: it holds template bodies that only its own header includes, at its end.
function(engine_add_header_check target)
  if(NOT ENGINE_HEADER_CHECK)
    return()
  endif()
  get_target_property(moduleDir ${target} SOURCE_DIR)
  file(GLOB headers CONFIGURE_DEPENDS "${moduleDir}/*.h")
  list(FILTER headers EXCLUDE REGEX "Impl\\.h$")
  set(checks "")
  foreach(header IN LISTS headers)
    file(RELATIVE_PATH includePath "${ENGINE_ROOT_DIR}" "${header}")
    get_filename_component(name "${header}" NAME_WE)
    set(check "${CMAKE_CURRENT_BINARY_DIR}/header_check/${name}.cpp")
    file(CONFIGURE OUTPUT "${check}" CONTENT "#include \"${includePath}\"\n#include \"${includePath}\"\n")
    list(APPEND checks "${check}")
  endforeach()
  if(checks)
    add_library(${target}_header_check OBJECT ${checks})
    target_link_libraries(${target}_header_check PRIVATE ${target})
    engine_target_defaults(${target}_header_check)
  endif()
endfunction()

# engine_add_fuzz_target(<target> SOURCES <file>... DEPS <target>... CORPUS <dir>)
# A libFuzzer target for a decoder of outside input, built only with clang (the asan preset). The sources
# define LLVMFuzzerTestOneInput. The small corpus kept in the tree is replayed as a CTest test, so every input
# that once found a fault stays a regression test; longer runs are started by hand:
#   build/asan/<path>/<target> -max_total_time=300 <corpus dir>
function(engine_add_fuzz_target target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "CORPUS" "SOURCES;DEPS")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  engine_target_defaults(${target})
  file(GLOB inputs CONFIGURE_DEPENDS "${ARG_CORPUS}/*")
  add_test(NAME ${target}.corpus COMMAND ${target} ${inputs})
endfunction()
