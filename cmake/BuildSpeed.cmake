# What keeps repeated builds cheap without changing what is built: a compiler cache that two checkouts in
# different folders share, and a fast linker. Both are used when installed and skipped when not.

# Objects must not depend on where the checkout lies, or another checkout's cache entries never match: paths
# under the source root are written relative to it in __FILE__ and in the debug information (the build folder
# lies under the root too, so the compilation folder is mapped along). A debugger run from the root finds the
# sources. ccache leaves the maps' values out of its hash, so after changing them clear the cache (ccache -C).
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)

option(ENGINE_CCACHE "Compile through ccache when it is installed" ON)
set(ENGINE_CCACHE_MAX_SIZE "20G" CACHE STRING "Size cap of the compiler cache (in the user's cache folder)")
find_program(ENGINE_CCACHE_PROGRAM ccache)
find_program(ENGINE_ENV_PROGRAM env)
if(ENGINE_CCACHE AND ENGINE_CCACHE_PROGRAM AND ENGINE_ENV_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # The settings travel with each compile rather than in the user's ccache configuration, so a build by hand
  # shares the cache exactly as CI does. base_dir makes the paths under the root relative to the build folder
  # before they are hashed and handed to the compiler, so the relative form needs the prefix map too; the
  # working folder is left out of the hash because the maps keep it out of the objects. Precompiled headers are
  # used by the header checks and by a clang build's test executables (cmake/EngineModule.cmake): for compiled
  # code g++ saved nothing with them, and clang writes the checkout's absolute paths into them, so the test
  # executables' one is made in each tree and hashed through a checksum of its headers. For the header checks
  # ccache hashes a precompiled header's bytes into the key of every unit built on it, and g++ does not write the
  # same bytes twice, so a second checkout hits those units only because the precompiled header itself comes out
  # of the cache: on a fresh tree its own key does not depend on an earlier one.
  file(RELATIVE_PATH sourceFromBuild "${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}")
  string(REGEX REPLACE "/$" "" sourceFromBuild "${sourceFromBuild}")
  if(sourceFromBuild)
    add_compile_options(-ffile-prefix-map=${sourceFromBuild}/=)
  endif()
  # Depend mode keys a result on the files the compiler's dependency output names (every compile writes one for
  # Ninja) instead of running the preprocessor a second time first, which cost a cold build about a tenth more
  # than compiling alone; a hit is looked up as in direct mode, so another checkout hits as before.
  set(CMAKE_CXX_COMPILER_LAUNCHER
    ${ENGINE_ENV_PROGRAM}
    CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
    CCACHE_NOHASHDIR=1
    CCACHE_DEPEND=true
    CCACHE_MAXSIZE=${ENGINE_CCACHE_MAX_SIZE}
    ${ENGINE_CCACHE_PROGRAM})
endif()

# g++ collects its heap from 128 MB on and again each time it doubles; a unit of ours peaks at up to 0.8 GB, so it
# spent about a twentieth of a batch's compile collecting. Collecting from 1 GB on, and again when the heap has
# grown fivefold, leaves most units uncollected for at most a fifth more memory. The code generated is the same.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(--param=ggc-min-heapsize=1048576 --param=ggc-min-expand=400)
endif()

# lld links the test executables in about half of GNU ld's time. Not mold: Debian 12's mold (1.10) can start
# the read-only-after-relocation range in an unmapped page when a thread-local variable ends the executable
# segment, and the loader then refuses the program ("cannot apply additional memory protection after
# relocation"); whether it happens depends on the layout of each link.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" ENGINE_LINKER_lld)
if(ENGINE_LINKER_lld)
  add_link_options(-fuse-ld=lld)
endif()
