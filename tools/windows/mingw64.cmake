# Cross-compiling for Windows x86-64 with Debian's MinGW-w64 (the posix thread model, which
# std::thread and std::mutex need). MORIVANE_WIN_PREFIX is where the dependencies were built
# into (tools/windows/build-deps.sh); the toolchain looks for libraries and packages there only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT MORIVANE_WIN_PREFIX AND DEFINED ENV{MORIVANE_WIN_PREFIX})
    set(MORIVANE_WIN_PREFIX $ENV{MORIVANE_WIN_PREFIX})
endif()
# Passed on to try_compile projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MORIVANE_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple} ${MORIVANE_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(MORIVANE_WIN_PREFIX)
    list(PREPEND CMAKE_PREFIX_PATH ${MORIVANE_WIN_PREFIX})
    # pkg-config reads the Windows libraries' .pc files, never the build machine's.
    set(ENV{PKG_CONFIG_LIBDIR} ${MORIVANE_WIN_PREFIX}/lib/pkgconfig:${MORIVANE_WIN_PREFIX}/share/pkgconfig)
    set(ENV{PKG_CONFIG_PATH} "")
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# Test programs of the build (moc's helpers aside) run under Wine.
find_program(_wine NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(_wine)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${_wine})
endif()
