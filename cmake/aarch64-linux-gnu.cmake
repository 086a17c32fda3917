# 64-bit ARM (aarch64) Linux, cross-built on x86-64 with clang over Debian's arm64 cross
# libraries (libstdc++-12-dev-arm64-cross, libc6-dev-arm64-cross, libgcc-12-dev-arm64-cross)
# and binutils-aarch64-linux-gnu; the programs run here under qemu-aarch64 (Debian's
# qemu-user), which also runs the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(sonovar_cross_target aarch64-linux-gnu)
set(sonovar_cross_root /usr/${sonovar_cross_target})

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${sonovar_cross_target})
set(CMAKE_CXX_COMPILER_TARGET ${sonovar_cross_target})
# clang finds the cross GCC installation (crt files, libgcc, libstdc++) by the target name;
# the cross binutils link.
set(CMAKE_AR /usr/bin/${sonovar_cross_target}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${sonovar_cross_target}-ranlib CACHE FILEPATH "")

# pkg-config answers for arm64 libraries only (Debian's multiarch folder), never with the
# host's: optional outputs whose arm64 development files are absent are left out.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${sonovar_cross_target}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_FIND_ROOT_PATH ${sonovar_cross_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No binfmt handler here: tests and test discovery start the programs through qemu, with
# the arm64 libraries as its root for the dynamic loader.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${sonovar_cross_root})
