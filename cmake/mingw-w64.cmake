# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (POSIX threads),
# against the static libraries scripts/build-windows puts in
# PELMIX_WIN64_PREFIX (Qt, expat, libzip; zlib comes from libz-mingw-w64-dev).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

if(NOT PELMIX_WIN64_PREFIX)
  if(DEFINED ENV{PELMIX_WIN64_CACHE})
    set(PELMIX_WIN64_PREFIX "$ENV{PELMIX_WIN64_CACHE}/win64")
  else()
    set(PELMIX_WIN64_PREFIX /var/cache/pelmix-win64/win64)
  endif()
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PELMIX_WIN64_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${PELMIX_WIN64_PREFIX} /usr/${triple})
set(CMAKE_PREFIX_PATH ${PELMIX_WIN64_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Only the cross-built libraries' pkg-config files.
set(ENV{PKG_CONFIG_LIBDIR} "${PELMIX_WIN64_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Boost is header-only here: a folder holding just a link to the system's
# boost/ headers, never the whole system include folder.
set(Boost_INCLUDE_DIR "${PELMIX_WIN64_PREFIX}/boost-include" CACHE PATH "")
set(Boost_NO_BOOST_CMAKE ON CACHE BOOL "")

# zlib from libz-mingw-w64-dev, linked statically (it also ships an import
# library for its DLL, which the usual lookup would prefer).
set(ZLIB_LIBRARY /usr/${triple}/lib/libz.a CACHE FILEPATH "")
set(ZLIB_INCLUDE_DIR /usr/${triple}/include CACHE PATH "")

# Executables that need no DLL besides the system's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run through Wine.
find_program(PELMIX_WINE NAMES wine wine64)
if(PELMIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PELMIX_WINE})
endif()
