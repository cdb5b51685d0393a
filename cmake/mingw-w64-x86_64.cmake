# Cross build for 64-bit Windows with Debian's MinGW-w64 (the posix thread model), static executables.
# Third-party libraries built for Windows are looked for under VARDALE_WINDOWS_PREFIX (see
# scripts/build-windows.sh); their tests and programs run through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_triplet}-windres)
set(CMAKE_AR ${_triplet}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triplet}-gcc-ranlib-posix CACHE FILEPATH "")

set(VARDALE_WINDOWS_PREFIX "" CACHE PATH "Install prefix of the third-party libraries built for Windows")
# Qt for Windows (scripts/build-qt-windows.sh), kept outside the build tree; Debian's
# moc, rcc and uic serve as its host tools (QT_HOST_PATH).
set(VARDALE_WINDOWS_QT_PREFIX "" CACHE PATH "Install prefix of Qt built for Windows; empty: no Qt")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VARDALE_WINDOWS_PREFIX VARDALE_WINDOWS_QT_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${_triplet} ${VARDALE_WINDOWS_PREFIX} ${VARDALE_WINDOWS_QT_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything linked in: the executables need no DLL beside them but the system's own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# pkg-config sees only the Windows libraries, and gives their private dependencies too.
if(VARDALE_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${VARDALE_WINDOWS_PREFIX}/lib/pkgconfig:/usr/${_triplet}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)

# Test programs, and gtest's test discovery, run under Wine.
find_program(VARDALE_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VARDALE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VARDALE_WINE})
endif()
