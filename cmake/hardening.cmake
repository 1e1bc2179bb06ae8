# The fuzz targets in fuzz/ (clang only; the `fuzz` preset turns them on
# together with the sanitizer flags they need).
option(KBCYCLE_BUILD_FUZZERS "Build the libFuzzer targets (needs clang)" OFF)
if(KBCYCLE_BUILD_FUZZERS)
    add_subdirectory(fuzz)
endif()
