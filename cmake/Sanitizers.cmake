# -DVEXLIN_SANITIZE=ON builds everything with AddressSanitizer and UndefinedBehaviorSanitizer.
# Any undefined behaviour ends the program, so a finding cannot scroll past unnoticed.
option(VEXLIN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(VEXLIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all -g)
  add_link_options(-fsanitize=address,undefined)
endif()
