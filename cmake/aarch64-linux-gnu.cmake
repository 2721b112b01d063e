# Cross build for 64-bit ARM (arm64) on Debian 12: the compilers of
# crossbuild-essential-arm64, the arm64 libraries and -dev packages through
# multiarch (dpkg --add-architecture arm64), and test programs run on this
# machine by qemu-user-static. scripts/cross-build.sh sets up such a system.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Multiarch: headers in /usr/include, libraries and CMake packages in
# /usr/lib/aarch64-linux-gnu; no sysroot.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# Test programs, gtest's test discovery among them, run under the emulator
# with the arm64 C library's loader.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static -L /usr/aarch64-linux-gnu)
# dpkg-shlibdeps reads the arm64 packages' symbol files.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
