# Shared by the <arch>-linux-gnu.cmake toolchain files, which set cross_arch: Debian's
# g++-<arch>-linux-gnu, and a static program, so qemu-<arch>-static runs it without a sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${cross_arch})
set(CMAKE_CXX_COMPILER ${cross_arch}-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${cross_arch}-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${cross_arch}-static)
