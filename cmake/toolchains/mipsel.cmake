# 32-bit MIPS little-endian boards such as the MT76x8 routers (Debian mipsel, MIPS32r2): g++-mipsel-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(MESHHUBD_CROSS_TRIPLET mipsel-linux-gnu)
set(MESHHUBD_CROSS_QEMU qemu-mipsel)
# MIPS32 has no 64-bit atomic instructions: std::atomic<uint64_t> goes through libatomic.
set(CMAKE_C_STANDARD_LIBRARIES_INIT "-Wl,--push-state,--as-needed -latomic -Wl,--pop-state")
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "-Wl,--push-state,--as-needed -latomic -Wl,--pop-state")
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
