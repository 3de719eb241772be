# find_package(qk): the library qk::qkcodec and its header <qk/qk.h>.
include(CMakeFindDependencyMacro)
find_dependency(Threads)
include("${CMAKE_CURRENT_LIST_DIR}/qkTargets.cmake")
