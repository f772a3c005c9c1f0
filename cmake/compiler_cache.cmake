# ccache for every compilation, keyed so that a fresh clone anywhere reuses what an earlier build
# compiled: paths inside the checkout are hashed relative to it and the build directory not at all,
# and __FILE__, which every test assertion expands, names files relative to the checkout. The
# sloppiness is what ccache asks for before it caches files compiled with a precompiled header
# (none of our files uses __DATE__ or __TIME__). Used by the main build and the Windows layer's
# cross build; `checkout` is the repository's root.
macro(talvix_compiler_cache checkout)
  find_program(CCACHE_PROGRAM ccache)
  if(CCACHE_PROGRAM)
    foreach(lang C CXX)
      set(CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${checkout} CCACHE_NOHASHDIR=1
          CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
    endforeach()
  endif()
  if(NOT MSVC)
    add_compile_options(-fmacro-prefix-map=${checkout}/=)
  endif()
endmacro()
