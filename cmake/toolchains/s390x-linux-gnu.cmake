# Linux on s390x: see linux-cross.cmake.
set(QK_CROSS_MACHINE s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
