# The compiler for the libFuzzer targets: the newest clang++ on the PATH (clang++ or
# clang++-VERSION) that links a fuzz target under the sanitizers, that is, whose compiler runtime
# with libFuzzer is installed (Debian: clang-VERSION and libclang-rt-VERSION-dev,
# scripts/install-deps fuzz). -DKELVO_FUZZ_CXX=PATH names one instead.
#
# CMake reads this file again for each check it compiles; the compiler found first is handed to
# those reads, so the search runs once per build directory.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELVO_FUZZ_CXX)

if(NOT KELVO_FUZZ_CXX)
  set(kelvo_candidates)
  string(REPLACE ":" ";" kelvo_path "$ENV{PATH}")
  foreach(directory IN LISTS kelvo_path)
    file(GLOB kelvo_found "${directory}/clang++" "${directory}/clang++-[0-9]*")
    foreach(compiler IN LISTS kelvo_found)
      execute_process(COMMAND ${compiler} -dumpversion OUTPUT_VARIABLE kelvo_version
                      OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE kelvo_status ERROR_QUIET)
      if(kelvo_status EQUAL 0 AND kelvo_version MATCHES "^[0-9]")
        list(APPEND kelvo_candidates "${kelvo_version}|${compiler}")
      endif()
    endforeach()
  endforeach()
  list(SORT kelvo_candidates COMPARE NATURAL ORDER DESCENDING)

  set(kelvo_probe_dir ${CMAKE_BINARY_DIR}/CMakeFiles/kelvo-fuzz-compiler)
  file(MAKE_DIRECTORY ${kelvo_probe_dir})
  file(WRITE ${kelvo_probe_dir}/probe.cc
       "#include <cstddef>\n#include <cstdint>\n"
       "extern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
  foreach(candidate IN LISTS kelvo_candidates)
    string(REGEX REPLACE "^[^|]*\\|" "" compiler "${candidate}")
    execute_process(
      COMMAND ${compiler} -fsanitize=fuzzer,address,undefined ${kelvo_probe_dir}/probe.cc -o
              ${kelvo_probe_dir}/probe
      RESULT_VARIABLE kelvo_status OUTPUT_QUIET ERROR_QUIET)
    if(kelvo_status EQUAL 0)
      set(KELVO_FUZZ_CXX ${compiler} CACHE FILEPATH "The clang++ that builds the fuzz targets")
      break()
    endif()
  endforeach()
  file(REMOVE_RECURSE ${kelvo_probe_dir})
  if(NOT KELVO_FUZZ_CXX)
    message(FATAL_ERROR "No clang++ on the PATH links a libFuzzer target (tried: "
                        "${kelvo_candidates}); install clang and its compiler runtime "
                        "(scripts/install-deps fuzz), or name one with -DKELVO_FUZZ_CXX=")
  endif()
  message(STATUS "Fuzz targets built with ${KELVO_FUZZ_CXX}")
endif()

set(CMAKE_CXX_COMPILER ${KELVO_FUZZ_CXX})
