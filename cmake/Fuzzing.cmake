# -DVEXLIN_FUZZ=ON (clang only) builds the libFuzzer targets in fuzz/, with everything they reach
# instrumented for coverage and checked by AddressSanitizer and UndefinedBehaviorSanitizer.
option(VEXLIN_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(VEXLIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VEXLIN_FUZZ needs clang (libFuzzer); configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all -g)
  add_link_options(-fsanitize=address,undefined)
endif()
