# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix thread model: Qt and
# std::thread need it). The Windows libraries live in a sysroot that
# scripts/windows/build-deps.sh builds; its path comes from the VANTREL_WINDOWS_SYSROOT cache
# variable or environment variable. Test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(vantrel_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${vantrel_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${vantrel_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${vantrel_mingw}-windres)
set(CMAKE_AR ${vantrel_mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${vantrel_mingw}-gcc-ranlib-posix CACHE FILEPATH "")

# The environment's value, when given, replaces the one a build directory remembers.
if(NOT "$ENV{VANTREL_WINDOWS_SYSROOT}" STREQUAL "")
    set(VANTREL_WINDOWS_SYSROOT "$ENV{VANTREL_WINDOWS_SYSROOT}" CACHE PATH
        "The Windows libraries scripts/windows/build-deps.sh built" FORCE)
else()
    set(VANTREL_WINDOWS_SYSROOT "${VANTREL_WINDOWS_SYSROOT}" CACHE PATH
        "The Windows libraries scripts/windows/build-deps.sh built")
endif()
# try_compile projects see only the environment and this list, not the cache of the caller.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTREL_WINDOWS_SYSROOT)

set(CMAKE_FIND_ROOT_PATH /usr/${vantrel_mingw})
if(VANTREL_WINDOWS_SYSROOT)
    list(PREPEND CMAKE_FIND_ROOT_PATH "${VANTREL_WINDOWS_SYSROOT}")
    list(APPEND CMAKE_PREFIX_PATH "${VANTREL_WINDOWS_SYSROOT}")
endif()
# The build machine's programs (moc, rcc, wine), the target's libraries and headers.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (GMime, GLib, zlib) reads only the Windows .pc files, never the build machine's.
if(VANTREL_WINDOWS_SYSROOT)
    set(ENV{PKG_CONFIG_LIBDIR} "${VANTREL_WINDOWS_SYSROOT}/lib/pkgconfig:/usr/${vantrel_mingw}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_PATH} "")
endif()

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
