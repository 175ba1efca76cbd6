# Cross build for 64-bit ARM (AArch64, ARMv8-A) with Debian's g++-aarch64-linux-gnu: the Linux
# counterpart of Android's arm64-v8a. The arm64 libraries (OpenCV modules, liblog, GoogleTest)
# are Debian's multiarch packages under /usr/lib/aarch64-linux-gnu; the project's find modules
# locate them without OpenCV's CMake config. scripts/test-arm64 builds with it and runs the tests
# under qemu-aarch64.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(DUOLUX_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${DUOLUX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${DUOLUX_CROSS_TRIPLET}-g++)

# The baseline of arm64-v8a: ARMv8.0-A, whose Advanced SIMD (NEON) is always present and which
# OpenCV's universal intrinsics use. Later extensions (dot product, half-precision arithmetic)
# are not part of the ABI and stay off.
set(DUOLUX_ARM64_FLAGS "-march=armv8-a")
set(CMAKE_C_FLAGS_INIT "${DUOLUX_ARM64_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${DUOLUX_ARM64_FLAGS}")

# Libraries and headers of the target architecture only: the multiarch folders share /usr with
# the build machine's and the armhf ones, so those library folders are kept out of every search.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu
    /usr/include/x86_64-linux-gnu /usr/lib/arm-linux-gnueabihf /lib/arm-linux-gnueabihf
    /usr/include/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# Test binaries run under user-mode emulation of a Cortex-A53 (ARMv8.0-A): an instruction of a
# later extension traps instead of passing on the emulator's default CPU, which has them all.
# `-L /` lets the emulator find the arm64 loader and C library of the multiarch installation.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(DUOLUX_QEMU_AARCH64 qemu-aarch64)
  if(DUOLUX_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${DUOLUX_QEMU_AARCH64};-L;/;-cpu;cortex-a53")
  endif()
endif()
