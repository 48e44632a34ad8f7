# Cross-builds the Windows configuration with Debian's mingw-w64 (posix
# threads, for std::thread and std::mutex):
#   cmake -S . -B build/windows -G Ninja --toolchain host/platform/windows/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(PKG_CONFIG_EXECUTABLE ${triple}-pkg-config CACHE FILEPATH "pkg-config of the target")

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime is linked in, so the programs need no DLLs beside them.
# Every image is marked for address-space randomisation with high entropy
# (with its relocations kept, and based above 4 GiB) and for data execution
# prevention, whatever the linker's own defaults are.
set(hardening "-Wl,--dynamicbase,--high-entropy-va,--nxcompat")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static ${hardening} -Wl,--image-base,0x140000000")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${hardening} -Wl,--image-base,0x180000000")
