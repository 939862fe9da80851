# Cross build for AArch64 Linux with Debian's cross compiler and the arm64
# multiarch development packages (libglib2.0-dev:arm64, libssl-dev:arm64,
# libgtest-dev:arm64). Test binaries run under qemu-aarch64.
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(MP4MUX_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${MP4MUX_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MP4MUX_CROSS_TRIPLE}-g++)

# The multiarch packages install into the host's own /usr, under the
# triple's library directory; the cross toolchain's C library lives apart.
set(CMAKE_FIND_ROOT_PATH /usr/${MP4MUX_CROSS_TRIPLE} /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see only the arm64 .pc files (and the arch-independent
# ones), never the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${MP4MUX_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# ctest (and gtest_discover_tests at build time) run the target's binaries
# through user-mode emulation. They run against the arm64 multiarch runtime
# (libc6:arm64, libstdc++6:arm64, ...) in the host's /lib and /usr/lib
# trees, loader included, so that loader and C library come from one and
# the same glibc build. Pointing the emulator at the cross toolchain's tree
# (-L /usr/aarch64-linux-gnu) would pair that tree's loader with the
# multiarch libc.so.6 that the loader's cache names, and two glibc builds
# mixed in one process dead-lock at the first thread.
#
# LeakSanitizer stops the world through ptrace, which user-mode emulation
# does not offer: the sanitized tests check leaks in the native run only.
# The sanitizer runtime reads its options from /proc/self/environ, the
# emulator's own environment, so they are set around the emulator rather
# than with its -E.
find_program(MP4MUX_QEMU_AARCH64 qemu-aarch64 REQUIRED)
find_program(MP4MUX_ENV env REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${MP4MUX_ENV} ASAN_OPTIONS=detect_leaks=0 ${MP4MUX_QEMU_AARCH64})
