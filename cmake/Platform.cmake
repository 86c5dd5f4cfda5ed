# What the build takes from the platform beyond Qt, SDL2_mixer, libzip and pugixml.
#
# -DVEXLIN_X11=OFF builds without libxcb: the snowfall then hands its frames to Qt's backing store
# on X11 too, as it does everywhere else, and nothing of the editor links an X library. Qt's own
# xcb platform still runs it on an X server. Off by default where X11 is not the desktop.
if(APPLE OR WIN32)
  set(vexlin_x11_default OFF)
else()
  set(vexlin_x11_default ON)
endif()
option(VEXLIN_X11 "Send the snowfall's frames to the X server through libxcb" ${vexlin_x11_default})

set(VEXLIN_PLATFORM_LIBRARIES)
set(VEXLIN_PLATFORM_LEFT_OUT)
if(VEXLIN_X11)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
  list(APPEND VEXLIN_PLATFORM_LIBRARIES PkgConfig::XCB)
else()
  list(APPEND VEXLIN_PLATFORM_LEFT_OUT ${CMAKE_CURRENT_SOURCE_DIR}/src/festive/x11_pixels.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/src/festive/x11_pixels.h)
endif()
