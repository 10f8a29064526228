# aarch64 Linux: little-endian like the host, but plain char is unsigned there.
set(cross_arch aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
