# Cross build for Linux on QK_CROSS_MACHINE (set by the machine's own
# toolchain file beside this one) with the Debian cross compiler; the
# programs run under qemu-user ("qemu-MACHINE -L /usr/MACHINE-linux-gnu").
set(triple ${QK_CROSS_MACHINE}-linux-gnu)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${QK_CROSS_MACHINE})
set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${QK_CROSS_MACHINE};-L;/usr/${triple})
