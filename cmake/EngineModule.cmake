# Helpers that every module's CMakeLists.txt uses: one static library per module, one GoogleTest executable
# beside it, and a check that each public header compiles on its own.

get_filename_component(ENGINE_ROOT_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# Test suites whose name ends in ConcurrencyTest (plain, parameterised or typed) form the `concurrency` label,
# which the ThreadSanitizer preset runs.
set(ENGINE_CONCURRENCY_TEST_FILTER "*ConcurrencyTest.*:*ConcurrencyTest/*")

# `concurrency` builds only the test files that hold such suites (with the test helpers beside them) and what
# they link, for a preset that runs nothing else.
set(ENGINE_TEST_SCOPE "all" CACHE STRING "Which tests to build: all, or concurrency")
set_property(CACHE ENGINE_TEST_SCOPE PROPERTY STRINGS all concurrency)

# Fuzz targets link the module libraries, which then carry libFuzzer's coverage instrumentation themselves.
option(ENGINE_FUZZING "Build the fuzz targets and instrument the module libraries for them (clang)" OFF)
if(ENGINE_FUZZING AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ENGINE_FUZZING needs clang: libFuzzer is part of clang")
endif()

# Settings shared by every target built from our own sources.
function(engine_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# Compile options of a unit whose loops are timed against another unit's: each loop starts a 64-byte line, so it
# crosses no more lines than its length needs, wherever the linker puts the unit. A loop that straddles one line
# more than it must runs at a speed that flips within one process on some processors (AMD Zen 3 by 25 to 40 %),
# so a figure taken from it does not reproduce. g++ aligns only the loops it expects to repeat four times per
# entry, which leaves out loops whose trip count it cannot see; from one repeat on, every loop that is not cold.
set(ENGINE_LINE_ALIGNED_LOOPS "-falign-loops=64;$<$<CXX_COMPILER_ID:GNU>:--param=align-loop-iterations=1>")

# engine_add_module(<target> SOURCES <file>... [DEPS <target>...])
# Builds the module as a static library named <target> and, when the name holds an underscore, an alias that
# replaces the first one with "::" (base_core -> base::core). Includes are written from the repository root.
# DEPS are linked PUBLIC: a module's headers may use those of its dependencies.
function(engine_add_module target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;DEPS")
  add_library(${target} STATIC ${ARG_SOURCES})
  # Batched once the folder's CMakeLists.txt has run, which may still give some of its files options of their own.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL engine_batch_library_sources [[${target}]])")
  target_include_directories(${target} PUBLIC ${ENGINE_ROOT_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  engine_target_defaults(${target})
  if(ENGINE_FUZZING)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  engine_layer(${CMAKE_CURRENT_SOURCE_DIR} MODULE TARGET ${target} DEPS ${ARG_DEPS})
  string(REGEX REPLACE "^([^_]+)_(.+)$" "\\1::\\2" alias "${target}")
  if(NOT alias STREQUAL target)
    add_library(${alias} ALIAS ${target})
  endif()
endfunction()

# engine_add_module_tests(<target> [SERIAL | WAITING] [OPTIMIZED] SOURCES <file>... DEPS <target>...)
# Builds one GoogleTest executable (main from GTest::gtest_main, GoogleMock available) and registers each of
# its tests with CTest; tests of *ConcurrencyTest suites get the label `concurrency`. Discovery runs after the
# link: CMake 3.25's PRE_TEST mode can leave a self-including test file behind after an automatic re-configure.
# With ENGINE_TEST_SCOPE `concurrency` the executable holds only the files with such suites and the helpers; one
# without any is left out of the build. SERIAL is for tests that start servers of their own whose timing a fully
# loaded machine breaks: run alone they go one at a time, and in a full run their parts go first, one at a time,
# with no other part beside them but those of WAITING executables, whose other tests (not the concurrency ones)
# spend their time waiting on the processes, sockets and timers they start and so leave the machine nearly idle.
function(engine_add_module_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "SERIAL;WAITING;OPTIMIZED" "" "SOURCES;DEPS")
  engine_layer(${CMAKE_CURRENT_SOURCE_DIR}/tests PROGRAM DEPS ${ARG_DEPS})
  set(sources ${ARG_SOURCES})
  set(filters "${ENGINE_CONCURRENCY_TEST_FILTER}" "-${ENGINE_CONCURRENCY_TEST_FILTER}")
  if(ENGINE_TEST_SCOPE STREQUAL "concurrency")
    engine_concurrency_test_sources(sources hasConcurrencyTests ${ARG_SOURCES})
    set(filters "${ENGINE_CONCURRENCY_TEST_FILTER}")
  endif()
  engine_batch_sources(sources ${target} ${ENGINE_TEST_BATCH_SIZE} ${sources})
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  engine_target_defaults(${target})
  # Test bodies are long runs of expanded assertions whose code generation, not their run, is what a test file
  # costs; the code under test keeps the preset's optimisation in its libraries. Line tables are enough for a
  # failure's backtrace. Tracking variables' locations for the debugger cost g++ a sixth of each compile.
  if(NOT ARG_OPTIMIZED)
    target_compile_options(${target} PRIVATE ${ENGINE_TEST_COMPILE_OPTIONS})
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-var-tracking)
  endif()
  if(NOT ARG_OPTIMIZED)
    engine_use_test_pch(${target})
  endif()
  if(ENGINE_TEST_SCOPE STREQUAL "concurrency" AND NOT hasConcurrencyTests)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY ENGINE_TEST_EXECUTABLES ${target})
  list(LENGTH ARG_SOURCES fileCount)
  set(parts 0)
  if(ENGINE_TEST_PART_FILES GREATER 0)
    math(EXPR parts "(${fileCount} + ${ENGINE_TEST_PART_FILES} - 1) / ${ENGINE_TEST_PART_FILES}")
  endif()
  set(results "${CMAKE_CURRENT_BINARY_DIR}/${target}_results")
  if(parts GREATER 0)
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
      "${ENGINE_BASH}" "${ENGINE_ROOT_DIR}/scripts/gtest-result.sh" "${results}")
  endif()
  foreach(filter IN LISTS filters)
    set(properties "")
    set(kind other)
    if(NOT filter MATCHES "^-")
      list(APPEND properties LABELS concurrency)
      set(kind concurrency)
    endif()
    set(order busy)
    if(ARG_SERIAL)
      set(order serial)
    elseif(ARG_WAITING AND kind STREQUAL "other")
      set(order waiting)
    endif()
    # Beside the other tests, the few concurrency tests of an executable share one process.
    set(kindParts ${parts})
    if(kind STREQUAL "concurrency" AND NOT ENGINE_TEST_SCOPE STREQUAL "concurrency" AND parts GREATER 1)
      set(kindParts 1)
    endif()
    engine_add_test_parts(${target} ${kind} "${filter}" ${kindParts} "${results}" ${order} ${properties})
    if(ARG_SERIAL)
      list(APPEND properties RUN_SERIAL TRUE)
    endif()
    if(properties)
      list(PREPEND properties PROPERTIES)
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "${filter}" TEST_LIST ${target}_${kind}
      ${properties})
    if(parts GREATER 0)
      # Each test waits for the parts: a test that only its own CTest entry is asked for runs alone.
      set(dependsFile "${CMAKE_CURRENT_BINARY_DIR}/${target}_${kind}_parts.cmake")
      file(CONFIGURE OUTPUT "${dependsFile}" CONTENT
        "if(${target}_${kind})\n  set_tests_properties(\${${target}_${kind}} PROPERTIES DEPENDS \"${partTests}\")\nendif()\n"
        @ONLY)
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${dependsFile}")
    endif()
  endforeach()
endfunction()

# engine_test_paths(<target> <macro> <path>...)
# Defines for the test executable <target> each <macro> as <path> (a file of the checkout, or a program or library
# in the build tree) relative to the executable's folder; the test finds it from there at run time
# (base/core/tests/BesideTestProgram.h, or RunningProgram for a program it starts). The relative form is the same
# in every checkout whose build tree lies at the same place under its root, so the target's batches hit another
# checkout's compiler cache: a definition is hashed as written, and one absolute path in it would make every batch
# of the target miss.
function(engine_test_paths target)
  get_target_property(testFolder ${target} BINARY_DIR)
  set(pairs ${ARGN})
  set(definitions "")
  while(pairs)
    list(POP_FRONT pairs macro path)
    file(RELATIVE_PATH relative "${testFolder}" "${path}")
    list(APPEND definitions "${macro}=\"${relative}\"")
  endwhile()
  target_compile_definitions(${target} PRIVATE ${definitions})
endfunction()

# Standard and GoogleTest headers that most test files include, precompiled once per tree for the test
# executables of a clang build (ENGINE_TEST_PCH), where a batch spends about a third of its compile parsing them.
# Only clang: g++ saved nothing on compiled code with a precompiled header. The default preset (g++) compiles
# every test file without it, so a test file that misses one of these includes still fails there.
set(ENGINE_TEST_PCH_HEADERS
  <gmock/gmock.h> <gtest/gtest.h> <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstring>
  <functional> <limits> <map> <memory> <optional> <random> <string> <thread> <utility> <vector>)
option(ENGINE_TEST_PCH "Compile the test executables of a clang build on one precompiled header" ON)

# The standard headers that most library batches read (each batch reads nearly all of them through the module
# headers), precompiled once per tree for the module libraries of a clang build (ENGINE_LIBRARY_PCH): a batch
# spent about a quarter of its compile parsing them. As for the tests, the default preset's g++ compiles the
# libraries without it and its header checks compile each header alone, so a missing include still fails there.
set(ENGINE_LIBRARY_PCH_HEADERS
  <algorithm> <array> <atomic> <bit> <chrono> <cmath> <cstddef> <cstdint> <cstdlib> <cstring> <deque>
  <functional> <limits> <map> <memory> <mutex> <optional> <ostream> <span> <string> <string_view> <tuple>
  <type_traits> <unordered_map> <unordered_set> <utility> <vector>)
option(ENGINE_LIBRARY_PCH "Compile the module libraries of a clang build on one precompiled header" ON)

# engine_shared_pch(<name> HEADERS <header>... [OPTIONS <option>...] [LINKS <target>...])
# Makes, once per tree, the target <name> whose only product used is a precompiled header of HEADERS, built with
# the preset's flags, the shared defaults, OPTIONS and the include folders of LINKS: the compile options of every
# unit that uses it (engine_use_shared_pch). Definitions a unit adds that these headers do not read are harmless:
# clang accepts a command line that defines macros the precompiled header was built without. clang writes the
# checkout's absolute paths into a precompiled header, and one from another checkout fails to load once that
# checkout is gone, so the header is always made here, never taken from the compiler cache (a few seconds once per
# tree). For the units built on it ccache hashes a checksum of the headers' preprocessed text in place of its bytes
# (scripts/pch-checksum.py), so a second checkout still hits the objects of the first.
function(engine_shared_pch name)
  if(TARGET ${name})
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "HEADERS;OPTIONS;LINKS")
  set(empty "${CMAKE_BINARY_DIR}/${name}/${name}.cpp")
  file(CONFIGURE OUTPUT "${empty}" CONTENT "")
  add_library(${name} STATIC "${empty}")
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  engine_target_defaults(${name})
  target_compile_options(${name} PRIVATE ${ARG_OPTIONS})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
  set_property(TARGET ${name} PROPERTY CXX_COMPILER_LAUNCHER "")
  set(header "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${name}.dir/cmake_pch.hxx")
  add_custom_command(
    OUTPUT "${header}.pch.sum"
    COMMAND "${Python3_EXECUTABLE}" "${ENGINE_ROOT_DIR}/scripts/pch-checksum.py" "${header}.pch.sum"
            "${CMAKE_CXX_COMPILER}" -std=c++${CMAKE_CXX_STANDARD} -w "$<TARGET_PROPERTY:${name},COMPILE_OPTIONS>"
            "-I$<JOIN:$<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>,;-I>" "${header}"
    DEPENDS "${header}.pch" "${ENGINE_ROOT_DIR}/scripts/pch-checksum.py"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_custom_target(${name}_checksum DEPENDS "${header}.pch.sum")
  add_dependencies(${name}_checksum ${name})
  set_property(GLOBAL PROPERTY ENGINE_PCH_HEADER_${name} "${header}")
endfunction()

# engine_use_shared_pch(<target> <name> [<source>...])
# Compiles <target>'s sources (or only the given ones) on the precompiled header of engine_shared_pch <name>. Two
# things keep the cache shared between checkouts. The units name the header by its path from the build folder,
# where Ninja runs every compile: ccache hashes the operands of `-Xclang` as written and does not make them
# relative, so the absolute paths that CMake's own precompiled-header options carry made every unit miss in a
# checkout at another path. And each unit waits for the checksum, not only for the header: a unit that starts
# before the checksum is written is hashed on the header's bytes, which no other checkout shares.
function(engine_use_shared_pch target name)
  get_property(header GLOBAL PROPERTY ENGINE_PCH_HEADER_${name})
  set(sources ${ARGN})
  if(NOT CMAKE_GENERATOR MATCHES "^Ninja")
    # Another generator may compile elsewhere than in the build folder: CMake's own options, whose absolute
    # paths only this checkout's cache entries match.
    target_precompile_headers(${target} REUSE_FROM ${name})
  else()
    file(RELATIVE_PATH fromBuild "${CMAKE_BINARY_DIR}" "${header}")
    if(sources)
      # A source's options take no SHELL: groups; the driver's own option loads the header as well.
      set_property(SOURCE ${sources} APPEND PROPERTY COMPILE_OPTIONS -Winvalid-pch -include-pch "${fromBuild}.pch")
    else()
      target_compile_options(${target} PRIVATE -Winvalid-pch "SHELL:-Xclang -include-pch -Xclang ${fromBuild}.pch"
        "SHELL:-Xclang -include -Xclang ${fromBuild}")
    endif()
  endif()
  if(NOT sources)
    get_target_property(sources ${target} SOURCES)
  endif()
  set_property(SOURCE ${sources} APPEND PROPERTY OBJECT_DEPENDS "${header}.pch" "${header}.pch.sum")
  add_dependencies(${target} ${name}_checksum)
  engine_pch_launcher(${target} CCACHE_PCH_EXTSUM=1)
endfunction()

# engine_use_test_pch(<target>)
# Gives the test executable <target> the precompiled header of engine_test_pch, made on first use with the
# compile options that every test executable (not OPTIMIZED) shares; the definitions some test executables add
# (paths of their data files) do not reach these headers.
function(engine_use_test_pch target)
  if(NOT ENGINE_TEST_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  engine_shared_pch(engine_test_pch HEADERS ${ENGINE_TEST_PCH_HEADERS} OPTIONS ${ENGINE_TEST_COMPILE_OPTIONS}
    LINKS GTest::gmock GTest::gtest)
  engine_use_shared_pch(${target} engine_test_pch)
endfunction()

# engine_use_library_pch(<target> <source>...)
# Compiles the given sources of the module library <target> (its batches, not the units with options of their
# own, whose flags the header was not built with) on engine_library_pch, made with the options every module
# library shares. Only under Ninja, where the options can go to those sources alone.
function(engine_use_library_pch target)
  if(NOT ENGINE_LIBRARY_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_GENERATOR MATCHES "^Ninja"
     OR NOT ARGN)
    return()
  endif()
  set(options "")
  if(ENGINE_FUZZING)
    set(options -fsanitize=fuzzer-no-link)
  endif()
  engine_shared_pch(engine_library_pch HEADERS ${ENGINE_LIBRARY_PCH_HEADERS} OPTIONS ${options})
  engine_use_shared_pch(${target} engine_library_pch ${ARGN})
endfunction()

# Test files whose tests share one process (a part) when CTest runs the whole suite; 0 runs each test in a
# process of its own. See scripts/gtest-parts.py.
set(ENGINE_TEST_PART_FILES 8 CACHE STRING "Test files per process of a full test run (0: one process per test)")
find_program(ENGINE_BASH bash)
if(NOT ENGINE_BASH)
  set(ENGINE_TEST_PART_FILES 0)
endif()

# The tests' run times measured in a run of this preset (scripts/test-costs.py): the parts are split and ordered
# by them, so that a fresh tree starts its longest parts first. A change takes effect at the next link.
set(ENGINE_TEST_COSTS "" CACHE FILEPATH "Measured test run times that split and order the test parts")

# engine_add_test_parts(<target> <kind> <filter> <parts> <results folder> <order> [<property> <value>]...)
# Adds the CTest tests <target>.<kind>.part<N> that run the tests matching <filter> in <parts> processes; the
# split, and the parts' costs from ENGINE_TEST_COSTS, are written after each link. <order> is `serial`, `waiting`
# or `busy` (engine_add_module_tests): scripts/test-costs/CMakeLists.txt makes the busy parts wait for the serial
# ones. Sets partTests to their names in the caller.
#
# The serial parts go first (the JACK part waits about a minute on real periods while using a sixth of a core), one
# at a time, and no other part but the waiting ones (engine processes on sockets and timers) goes beside them: a
# busy part beside the JACK part made its dummy driver's periods late. Under RUN_SERIAL they ran alone, at the
# start or the end of the run, with a core idle for that minute.
function(engine_add_test_parts target kind filter parts results order)
  set(partTests "")
  if(parts GREATER 0)
    set(costs "")
    if(ENGINE_TEST_COSTS)
      set(costs "${ENGINE_TEST_COSTS}" ${target}.${kind})
      set(costsFile "${CMAKE_CURRENT_BINARY_DIR}/${target}_${kind}_costs.cmake")
      file(CONFIGURE OUTPUT "${costsFile}" CONTENT
        "if(EXISTS \"${results}/${kind}/costs.cmake\")\n  include(\"${results}/${kind}/costs.cmake\")\nendif()\n")
      # CTest reads a folder's included files before its tests are added: these are read in the last folder.
      set_property(GLOBAL APPEND PROPERTY ENGINE_TEST_COST_FILES "${costsFile}")
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${Python3_EXECUTABLE}" "${ENGINE_ROOT_DIR}/scripts/gtest-parts.py" plan "$<TARGET_FILE:${target}>"
              "${filter}" ${parts} "${results}/${kind}" ${costs}
      VERBATIM)
    foreach(part RANGE 1 ${parts})
      set(name ${target}.${kind}.part${part})
      add_test(NAME ${name}
        COMMAND "${Python3_EXECUTABLE}" "${ENGINE_ROOT_DIR}/scripts/gtest-parts.py" run "$<TARGET_FILE:${target}>"
                "${results}/${kind}/part${part}.tests" "${results}")
      # A part runs many tests: the limit of a single test's run would cut it short on a slow machine.
      set_tests_properties(${name} PROPERTIES TIMEOUT 1800 ${ARGN})
      if(order STREQUAL "serial")
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK engine_serial_test_parts)
      endif()
      set_property(GLOBAL APPEND PROPERTY ENGINE_${order}_TEST_PARTS ${name})
      list(APPEND partTests ${name})
    endforeach()
  endif()
  set(partTests "${partTests}" PARENT_SCOPE)
endfunction()

# engine_render_test(<test> <script>)
# The Python script (run as "script ENGINE FRONTEND") renders test projects with the engine through the scripted
# front end and checks them; both programs are built first.
function(engine_render_test test script)
  add_test(NAME ${test}
    COMMAND ${ENGINE_MODEL_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/${script} $<TARGET_FILE:zelkova-engine>
            $<TARGET_FILE:orrery-frontend>)
  engine_test_builds_first(${test} zelkova-engine)
  engine_test_builds_first(${test} orrery-frontend)
  set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED "zelkova-engine.build;orrery-frontend.build")
endfunction()

# engine_test_builds_first(<test> <target>)
# A CTest test that runs a program of this build (a numpy model's dump, say) needs the program current: a test
# run after a partial build, or a rerun of the test alone, would otherwise run it stale or fail to find it. The
# fixture <target>.build builds the target (and what it links) before any test that requires it runs.
function(engine_test_builds_first test target)
  set(build ${target}.build)
  if(NOT TEST ${build})
    add_test(NAME ${build} COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${target})
    set_tests_properties(${build} PROPERTIES FIXTURES_SETUP ${build})
  endif()
  set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED ${build})
endfunction()

# Source files are compiled in batches: each batch is one translation unit that includes several of a target's
# files, so the standard library, GoogleTest and the module headers that every file pulls in are parsed once per
# batch instead of once per file. scripts/batch-sources.py puts files that declare a name alike into different
# batches (a file that brings that name from elsewhere with a using-declaration too) and ends a batch after a file
# that opens a namespace at file scope (`using namespace`, but for the standard literal namespaces), so the
# directive reaches no other file; a clash it cannot see shows as a redefinition, mended by renaming one of the two
# helpers (or a re-configure, which regroups). A name that many files of a target declare alike (a document's id,
# its maker) splits the target into as many batches: give such helpers names of their own, or share one. The batch includes its files relative to the repository root, so two
# checkouts produce the same batch and share the compiler cache. Batch size 1 compiles each file alone. A library
# batch recompiles whole when one of its files changes; a smaller size trades cold build time for edit turns.
set(ENGINE_TEST_BATCH_SIZE 8 CACHE STRING "Test files per translation unit (1: each file alone)")
set(ENGINE_LIBRARY_BATCH_SIZE 8 CACHE STRING "Library source files per translation unit (1: each file alone)")
set(ENGINE_TEST_COMPILE_OPTIONS "-O0;-g1" CACHE STRING "Compile options of test files, after the preset's")

# engine_batch_sources(<out> <target> <size> <file>...)
# Replaces the source files under the repository root by batch files in the build tree that include them; other
# sources (generated ones, schemas) stay as they are.
function(engine_batch_sources out target size)
  if(size LESS_EQUAL 1)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(kept "")
  set(batched "")
  set(generatedRoots "")
  foreach(source IN LISTS ARGN)
    get_filename_component(path "${source}" ABSOLUTE)
    file(RELATIVE_PATH relative "${ENGINE_ROOT_DIR}" "${path}")
    string(FIND "${path}" "${CMAKE_BINARY_DIR}/" inBuildTree)
    get_source_file_property(generatedRoot "${path}" ENGINE_BATCH_ROOT)
    if(path MATCHES "\\.cpp$" AND generatedRoot)
      # A generated file is included relative to its target's include folder, as its headers are.
      file(RELATIVE_PATH relative "${generatedRoot}" "${path}")
      list(APPEND generatedRoots "${generatedRoot}")
      list(APPEND generated_${generatedRoot} "${relative}")
      set_source_files_properties("${path}" PROPERTIES HEADER_FILE_ONLY ON)
      list(APPEND kept "${source}")
    elseif(path MATCHES "\\.cpp$" AND NOT relative MATCHES "^\\.\\." AND inBuildTree EQUAL -1)
      list(APPEND batched "${relative}")
    else()
      list(APPEND kept "${source}")
    endif()
  endforeach()
  set(batches "")
  if(batched)
    execute_process(
      COMMAND "${Python3_EXECUTABLE}" "${ENGINE_ROOT_DIR}/scripts/batch-sources.py" "${ENGINE_ROOT_DIR}"
              ${size} ${batched}
      OUTPUT_VARIABLE grouping RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "Could not group the source files of ${target} into batches")
    endif()
    string(REGEX REPLACE "\n$" "" grouping "${grouping}")
    string(REPLACE "\n" ";" batches "${grouping}")
  endif()
  # Generated files do not exist yet when a fresh tree is configured, so they are taken in their order, <size> a
  # batch: the generator keeps the file-scope names of one module's files apart.
  list(REMOVE_DUPLICATES generatedRoots)
  foreach(root IN LISTS generatedRoots)
    set(batch "")
    foreach(relative IN LISTS generated_${root})
      list(APPEND batch "${relative}")
      list(LENGTH batch length)
      if(length EQUAL size)
        string(REPLACE ";" " " batch "${batch}")
        list(APPEND batches "${batch}")
        set(batch "")
      endif()
    endforeach()
    if(batch)
      string(REPLACE ";" " " batch "${batch}")
      list(APPEND batches "${batch}")
    endif()
  endforeach()
  if(NOT batches)
    set(${out} ${kept} PARENT_SCOPE)
    return()
  endif()
  set(batchNumber 0)
  foreach(batch IN LISTS batches)
    set(content "// Generated: one translation unit for several source files of ${target}.\n")
    string(REPLACE " " ";" files "${batch}")
    foreach(relative IN LISTS files)
      string(APPEND content "#include \"${relative}\"\n")
    endforeach()
    set(batchFile "${CMAKE_CURRENT_BINARY_DIR}/${target}_batches/batch${batchNumber}.cpp")
    file(CONFIGURE OUTPUT "${batchFile}" CONTENT "${content}" @ONLY)
    list(APPEND kept "${batchFile}")
    math(EXPR batchNumber "${batchNumber} + 1")
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# engine_batch_library_sources(<target>)
# Batches the library's sources, but for those with compile options or definitions of their own (a unit built for
# AVX2, one without a sanitizer check), which compile alone as they are. Deferred to the end of the folder's
# CMakeLists.txt, where such properties are set.
function(engine_batch_library_sources target)
  get_target_property(sources ${target} SOURCES)
  set(plain "")
  set(own "")
  foreach(source IN LISTS sources)
    set(alone OFF)
    foreach(property IN ITEMS COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS)
      get_source_file_property(value "${source}" ${property})
      if(value)
        set(alone ON)
      endif()
    endforeach()
    if(alone)
      list(APPEND own "${source}")
    else()
      list(APPEND plain "${source}")
    endif()
  endforeach()
  engine_batch_sources(batched ${target} ${ENGINE_LIBRARY_BATCH_SIZE} ${plain})
  set_property(TARGET ${target} PROPERTY SOURCES ${batched} ${own})
  set(compiled "")
  foreach(source IN LISTS batched)
    get_source_file_property(headerOnly "${source}" HEADER_FILE_ONLY)
    if(source MATCHES "\\.cpp$" AND NOT headerOnly)
      list(APPEND compiled "${source}")
    endif()
  endforeach()
  engine_use_library_pch(${target} ${compiled})
endfunction()

# engine_concurrency_test_sources(<out> <found> <file>...)
# Of the test sources, those that hold a *ConcurrencyTest suite and those that hold no test at all (fixtures,
# schemas, helpers the tests link); <found> tells whether any of the first kind was there. The files are read
# at configure time, so they are configure inputs: a suite added to a file is seen by the next build.
function(engine_concurrency_test_sources out found)
  set(kept "")
  set(any OFF)
  foreach(source IN LISTS ARGN)
    get_filename_component(path "${source}" ABSOLUTE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
    file(STRINGS "${path}" concurrencySuites REGEX "ConcurrencyTest")
    file(STRINGS "${path}" tests REGEX "^[ \t]*(TYPED_)?TEST(_F|_P)?[ \t]*\\(")
    if(concurrencySuites)
      list(APPEND kept "${source}")
      set(any ON)
    elseif(NOT tests)
      list(APPEND kept "${source}")
    endif()
  endforeach()
  if(NOT kept)
    set(kept ${ARGN})
  endif()
  set(${out} ${kept} PARENT_SCOPE)
  set(${found} ${any} PARENT_SCOPE)
endfunction()

# Precompiled sets of headers for the header checks, in order of preference (the most parsing saved first).
# scripts/header-checks.py gives a checked header the first set whose every header it names itself, in its own
# includes or those of the project headers it includes, so a set shows nothing the header would not include and a
# missing include still fails; a header that fits none compiles without. A member with a folder is a project
# header (relative to the root): the set then fits only the headers that include it, never itself nor a header it
# reads, so each header is still parsed by its own check. The two model headers lead: they and what they include
# are about half of each of their 180 users' checks. The standard sets were chosen on the public headers of the
# time by the preprocessed lines they save; a set that stops fitting costs speed, never the check's power.
set(ENGINE_HEADER_CHECK_SETS
  "engine/model/core/Component.h"
  "engine/model/core/EngineObject.h"
  "atomic climits cstddef cstdint functional memory string type_traits utility vector"
  "atomic bit climits cmath cstddef cstdint cstdlib limits memory new optional type_traits utility vector"
  "cstdint memory"
  "atomic climits cstddef cstdint map string type_traits utility vector"
  "atomic bit climits cmath cstddef cstdint cstdlib new optional type_traits utility"
  "atomic cstdint type_traits utility vector"
  "atomic cstdint"
  "vector")

# One object library per set, built once per tree, whose only product used is the precompiled header (a
# precompiled header is built for a target, and its flags must be those of the units that use it). A unit includes
# it by name as its first line, so g++ takes the precompiled form next to it; another compiler parses the text. A
# set of project headers compiles with their module's include folders, once its generated headers are written; it
# names them from the root, as the units do, so its text is the same in every checkout.
function(engine_add_header_check_sets)
  if(NOT ENGINE_HEADER_CHECK)
    return()
  endif()
  set(index 0)
  set(arguments "")
  set(targets "")
  foreach(members IN LISTS ENGINE_HEADER_CHECK_SETS)
    set(set engine_header_check_set_${index})
    set(empty "${CMAKE_BINARY_DIR}/header_check_sets/${set}.cpp")
    file(CONFIGURE OUTPUT "${empty}" CONTENT "")
    add_library(${set} OBJECT "${empty}")
    engine_header_check_options(${set})
    string(REPLACE " " ";" headers "${members}")
    foreach(header IN LISTS headers)
      if(header MATCHES "/")
        get_filename_component(folder "${header}" DIRECTORY)
        string(REPLACE "/" "_" module "${folder}")
        target_link_libraries(${set} PRIVATE ${module})
      endif()
    endforeach()
    list(TRANSFORM headers PREPEND "<")
    list(TRANSFORM headers APPEND ">")
    target_precompile_headers(${set} PRIVATE ${headers})
    string(REPLACE " " "," members "${members}")
    list(APPEND arguments --set "${set}.dir/cmake_pch.hxx=${members}")
    list(APPEND targets ${set})
    math(EXPR index "${index} + 1")
  endforeach()
  set_property(GLOBAL PROPERTY ENGINE_HEADER_CHECK_SET_ARGUMENTS ${arguments})
  set_property(GLOBAL PROPERTY ENGINE_HEADER_CHECK_SET_TARGETS ${targets})
endfunction()

# What a header check compiles with: no optimisation or debug information to pay for, as only whether the header
# compiles matters.
function(engine_header_check_options target)
  engine_target_defaults(${target})
  target_compile_options(${target} PRIVATE -O0 -g0)
  engine_pch_launcher(${target})
endfunction()

# engine_pch_launcher(<target> [<ccache setting>...])
# ccache takes a unit built on a precompiled header only when told that the header's time stamps and predefined
# macros may be ignored.
function(engine_pch_launcher target)
  list(FIND CMAKE_CXX_COMPILER_LAUNCHER "${ENGINE_CCACHE_PROGRAM}" at)
  if(at GREATER 0)
    set(launcher ${CMAKE_CXX_COMPILER_LAUNCHER})
    list(INSERT launcher ${at} CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${ARGN})
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER ${launcher})
  endif()
endfunction()

# engine_add_header_check(<target>)
# Compiles each public header of <target>'s module (the *.h files in its folder, not internal/ nor tests/)
# alone, twice in one translation unit, so a header that misses an include or its #pragma once fails the
# build. An …Impl.h is left out: it holds template bodies that only its own header includes, at its end. The units
# are written at build time by scripts/header-checks.py, which may start one with a precompiled set of standard
# headers (above).
function(engine_add_header_check target)
  if(NOT ENGINE_HEADER_CHECK)
    return()
  endif()
  get_target_property(moduleDir ${target} SOURCE_DIR)
  file(GLOB headers CONFIGURE_DEPENDS "${moduleDir}/*.h")
  list(FILTER headers EXCLUDE REGEX "Impl\\.h$")
  set(checks "")
  set(units "")
  foreach(header IN LISTS headers)
    file(RELATIVE_PATH includePath "${ENGINE_ROOT_DIR}" "${header}")
    get_filename_component(name "${header}" NAME_WE)
    set(check "${CMAKE_CURRENT_BINARY_DIR}/header_check/${name}.cpp")
    list(APPEND checks "${check}")
    list(APPEND units "${check}=${includePath}")
  endforeach()
  if(NOT checks)
    return()
  endif()
  # Generated headers (the model's) are found in the include folders the check compiles with.
  set(includeDirs "$<TARGET_PROPERTY:${target}_header_check,INCLUDE_DIRECTORIES>")
  get_property(setArguments GLOBAL PROPERTY ENGINE_HEADER_CHECK_SET_ARGUMENTS)
  get_property(setTargets GLOBAL PROPERTY ENGINE_HEADER_CHECK_SET_TARGETS)
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/header_check/units.stamp")
  add_custom_command(
    OUTPUT "${stamp}"
    BYPRODUCTS ${checks}
    COMMAND "${Python3_EXECUTABLE}" "${ENGINE_ROOT_DIR}/scripts/header-checks.py" --root "${ENGINE_ROOT_DIR}"
            "--include-dirs=$<JOIN:${includeDirs},:>" ${setArguments} --stamp "${stamp}" --depfile "${stamp}.d" ${units}
    DEPFILE "${stamp}.d"
    DEPENDS "${ENGINE_ROOT_DIR}/scripts/header-checks.py"
    COMMENT "Writing the header checks of ${target}"
    VERBATIM)
  add_library(${target}_header_check OBJECT ${checks} "${stamp}")
  target_link_libraries(${target}_header_check PRIVATE ${target})
  engine_header_check_options(${target}_header_check)
  # ccache takes a unit that #includes a precompiled header only when it may preprocess it this way.
  target_compile_options(${target}_header_check PRIVATE -fpch-preprocess)
  # The units name a set's header relative to the folder that holds each set target's files.
  target_include_directories(${target}_header_check PRIVATE "${CMAKE_BINARY_DIR}/CMakeFiles")
  add_dependencies(${target}_header_check ${setTargets})
  # Its units wait for the generated headers they may read, not for the libraries it links.
  set_property(TARGET ${target}_header_check PROPERTY OPTIMIZE_DEPENDENCIES ON)
endfunction()

# engine_add_fuzz_target(<target> SOURCES <file>... DEPS <target>... CORPUS <dir>)
# A libFuzzer target for a decoder of outside input, built only with ENGINE_FUZZING (the asan preset). The
# sources define LLVMFuzzerTestOneInput; the decoder itself comes from the module libraries in DEPS, which that
# option builds with coverage instrumentation, so libFuzzer sees the paths an input takes through them. The
# small corpus kept in the tree is replayed as a CTest test, so every input that once found a fault stays a
# regression test; longer runs are started by hand:
#   build/asan/<path>/<target> -max_total_time=300 <corpus dir>
function(engine_add_fuzz_target target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "CORPUS" "SOURCES;DEPS")
  engine_layer(${CMAKE_CURRENT_SOURCE_DIR}/fuzz PROGRAM DEPS ${ARG_DEPS})
  if(NOT ENGINE_FUZZING)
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

# engine_build_only_tests()
# Called once all modules are added: with ENGINE_TEST_SCOPE `concurrency`, the default build makes the test
# executables that hold such suites and what they link, nothing else (no unused library, program or header
# check).
function(engine_build_only_tests)
  if(NOT ENGINE_TEST_SCOPE STREQUAL "concurrency")
    return()
  endif()
  get_property(tests GLOBAL PROPERTY ENGINE_TEST_EXECUTABLES)
  set(directories "${CMAKE_SOURCE_DIR}")
  while(directories)
    list(POP_FRONT directories directory)
    get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
    list(APPEND directories ${subdirectories})
    get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(NOT target IN_LIST tests AND NOT type STREQUAL "INTERFACE_LIBRARY")
        set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
      endif()
    endforeach()
  endwhile()
endfunction()

# engine_layer(<folder> MODULE|PROGRAM [TARGET <target>] [DEPS <target>...])
# Records for the layering test what the sources in <folder> link: a MODULE folder builds the library <target>; a
# PROGRAM folder holds executables (tests, fuzz targets, benchmarks). Recorded whether or not the target is built,
# so that every preset checks the same rules.
function(engine_layer folder kind)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "TARGET" "DEPS")
  file(RELATIVE_PATH relative "${ENGINE_ROOT_DIR}" "${folder}")
  if(ARG_TARGET)
    set_property(TARGET ${ARG_TARGET} PROPERTY ENGINE_LAYER_FOLDER "${relative}")
  endif()
  set_property(GLOBAL APPEND PROPERTY ENGINE_LAYERS "${relative}")
  set_property(GLOBAL APPEND PROPERTY "ENGINE_LAYER_DEPS ${relative}" ${ARG_DEPS})
  string(TOLOWER "${kind}" kind)
  set_property(GLOBAL PROPERTY "ENGINE_LAYER_KIND ${relative}" ${kind})
endfunction()

# engine_write_layering_rules(<file>)
# Called once all modules are added: writes, as JSON, each recorded folder with its kind and the folders of the
# module targets it links, directly or through their public dependencies (a module's headers may use those of
# its dependencies). scripts/check-layering.py reads it, so the rules are the build's declared dependencies.
function(engine_write_layering_rules file)
  get_property(folders GLOBAL PROPERTY ENGINE_LAYERS)
  list(REMOVE_DUPLICATES folders)
  list(SORT folders)
  set(entries "")
  foreach(folder IN LISTS folders)
    get_property(pending GLOBAL PROPERTY "ENGINE_LAYER_DEPS ${folder}")
    get_property(kind GLOBAL PROPERTY "ENGINE_LAYER_KIND ${folder}")
    set(seen "")
    set(uses "")
    while(pending)
      list(POP_FRONT pending dependency)
      # A static library's private dependency reaches its users only as $<LINK_ONLY:…>, for the linker: its
      # headers are not theirs to use.
      if(NOT TARGET "${dependency}")
        continue()
      endif()
      get_target_property(aliased ${dependency} ALIASED_TARGET)
      if(aliased)
        set(dependency ${aliased})
      endif()
      if(dependency IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${dependency})
      get_target_property(dependencyFolder ${dependency} ENGINE_LAYER_FOLDER)
      if(dependencyFolder)
        list(APPEND uses "\"${dependencyFolder}\"")
      endif()
      get_target_property(links ${dependency} INTERFACE_LINK_LIBRARIES)
      if(links)
        list(APPEND pending ${links})
      endif()
    endwhile()
    list(REMOVE_DUPLICATES uses)
    list(SORT uses)
    list(JOIN uses ", " uses)
    list(APPEND entries "  \"${folder}\": {\"kind\": \"${kind}\", \"uses\": [${uses}]}")
  endforeach()
  list(JOIN entries ",\n" entries)
  file(CONFIGURE OUTPUT "${file}" CONTENT "{\n${entries}\n}\n" @ONLY)
endfunction()
