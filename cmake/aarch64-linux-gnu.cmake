# Cross-builds for 64-bit ARM on Debian with the arm64 libraries installed beside the machine's
# own (multiarch: qt6-base-dev:arm64 and the rest) and g++-aarch64-linux-gnu. Qt's code
# generators (moc) are the machine's own: configure with -DQT_HOST_PATH=/usr.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# Run under qemu: ctest starts each test through it.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
