# Linux on aarch64: see linux-cross.cmake.
set(QK_CROSS_MACHINE aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
