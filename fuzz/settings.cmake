# The fuzzing build's settings, given to CMake with -C: Debian's clang with AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer's coverage hooks over the whole tree, in a build
# folder of its own (make fuzz), so that the gcc build never sees them.
set(CMAKE_CXX_COMPILER clang++ CACHE FILEPATH "")
set(CMAKE_CXX_FLAGS
    "-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer \
-fsanitize-coverage-ignorelist=${CMAKE_CURRENT_LIST_DIR}/coverage_ignore.txt"
    CACHE STRING "")
set(QUELP_FUZZ ON CACHE BOOL "")
