# 32-bit ARM boards, hard float (Debian armhf): g++-arm-linux-gnueabihf.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(MESHHUBD_CROSS_TRIPLET arm-linux-gnueabihf)
set(MESHHUBD_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
