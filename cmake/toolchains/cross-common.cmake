# Shared part of the Debian cross toolchains; armhf.cmake and mipsel.cmake set MESHHUBD_CROSS_TRIPLET and
# MESHHUBD_CROSS_QEMU first. The libraries come from a sysroot (scripts/cross-sysroot makes one from Debian's archive):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake -DMESHHUBD_SYSROOT=<dir>/root ...
set(CMAKE_SYSTEM_NAME Linux)

# The sysroot reaches try_compile projects through the environment as well as the cache.
if(NOT MESHHUBD_SYSROOT AND DEFINED ENV{MESHHUBD_SYSROOT})
  set(MESHHUBD_SYSROOT "$ENV{MESHHUBD_SYSROOT}")
endif()
if(NOT MESHHUBD_SYSROOT OR NOT IS_DIRECTORY "${MESHHUBD_SYSROOT}/usr/include")
  message(FATAL_ERROR "MESHHUBD_SYSROOT must name a ${MESHHUBD_CROSS_TRIPLET} sysroot "
                      "(scripts/cross-sysroot makes one); got '${MESHHUBD_SYSROOT}'")
endif()
set(ENV{MESHHUBD_SYSROOT} "${MESHHUBD_SYSROOT}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MESHHUBD_SYSROOT)

# 64-bit file offsets on the 32-bit boards: readdir and stat fail with EOVERFLOW on file systems whose offsets or
# inode numbers do not fit 32 bits (and image files may exceed 2 GB).
string(APPEND CMAKE_C_FLAGS_INIT " -D_FILE_OFFSET_BITS=64")
string(APPEND CMAKE_CXX_FLAGS_INIT " -D_FILE_OFFSET_BITS=64")

set(CMAKE_C_COMPILER ${MESHHUBD_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MESHHUBD_CROSS_TRIPLET}-g++)
set(CMAKE_STRIP ${MESHHUBD_CROSS_TRIPLET}-strip CACHE FILEPATH "strip of the target")
set(CMAKE_LIBRARY_ARCHITECTURE ${MESHHUBD_CROSS_TRIPLET})

# The cross compiler's own C library and libstdc++ come first; the sysroot adds the rest. The host's /usr/include
# and /usr/lib are never searched.
set(CMAKE_SYSROOT "${MESHHUBD_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH "${MESHHUBD_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Shared libraries that the linked ones need in turn (libcurl's own dependencies).
foreach(dir lib/${MESHHUBD_CROSS_TRIPLET} usr/lib/${MESHHUBD_CROSS_TRIPLET})
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,-rpath-link,${MESHHUBD_SYSROOT}/${dir}")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -Wl,-rpath-link,${MESHHUBD_SYSROOT}/${dir}")
endforeach()

set(ENV{PKG_CONFIG_DIR} "")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR}
    "${MESHHUBD_SYSROOT}/usr/lib/${MESHHUBD_CROSS_TRIPLET}/pkgconfig:${MESHHUBD_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${MESHHUBD_SYSROOT}")

# Test programs (and GoogleTest's test discovery) run under qemu-user with the sysroot's loader and libraries.
find_program(MESHHUBD_QEMU ${MESHHUBD_CROSS_QEMU})
get_property(meshhubd_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(MESHHUBD_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${MESHHUBD_QEMU};-L;${MESHHUBD_SYSROOT}")
elseif(NOT meshhubd_in_try_compile AND (NOT DEFINED MESHHUBD_TESTS OR MESHHUBD_TESTS))
  message(FATAL_ERROR "${MESHHUBD_CROSS_QEMU} not found (package qemu-user): the cross-built tests cannot run; "
                      "install it or configure with -DMESHHUBD_TESTS=OFF")
endif()
