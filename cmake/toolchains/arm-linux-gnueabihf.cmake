# Cross build for 32-bit ARMv7 with NEON (hard-float ABI) with Debian's g++-arm-linux-gnueabihf.
# The armhf libraries (OpenCV modules, liblog, GoogleTest) are Debian's multiarch packages under
# /usr/lib/arm-linux-gnueabihf; the project's find modules locate them without OpenCV's CMake
# config. scripts/test-arm builds with it and runs the tests under qemu-arm.
#
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(DUOLUX_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${DUOLUX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${DUOLUX_CROSS_TRIPLET}-g++)

# NEON is part of the target, not an option: without it OpenCV's universal intrinsics fall back
# to scalar code and the NEON paths would go untested.
set(DUOLUX_ARM_FLAGS "-march=armv7-a -mfpu=neon -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${DUOLUX_ARM_FLAGS}")
# -Wno-psabi: GCC notes at every std::vector growth that the ABI of such arguments changed in
# GCC 7.1; the library and everything it links are built by one compiler, so it is noise.
set(CMAKE_CXX_FLAGS_INIT "${DUOLUX_ARM_FLAGS} -Wno-psabi")

# Libraries and headers of the target architecture only: the multiarch folders share /usr with
# the build machine's, so the x86_64 library folder is kept out of every search.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu
    /usr/include/x86_64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# Test binaries run under user-mode emulation of a Cortex-A9 (ARMv7 + NEON): an instruction of a
# newer architecture traps instead of passing on the emulator's default CPU. `-L /` lets the
# emulator find the armhf loader and C library of the multiarch installation.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(DUOLUX_QEMU_ARM qemu-arm)
  if(DUOLUX_QEMU_ARM)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${DUOLUX_QEMU_ARM};-L;/;-cpu;cortex-a9")
  endif()
endif()
