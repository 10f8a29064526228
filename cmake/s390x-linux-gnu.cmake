# s390x Linux: big-endian (and plain char is unsigned).
set(cross_arch s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
