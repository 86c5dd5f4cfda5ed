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
  # Small leaves and slabs for small texts, so that the fuzzer's short inputs make trees of many
  # leaves and reach every way of storing them.
  add_compile_definitions(VEXLIN_TEXT_MAX_LEAF=64 VEXLIN_TEXT_SLAB_WORTHY=256)
endif()
