# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, which
# std::thread needs).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VARNELLE_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VARNELLE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARNELLE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VARNELLE_MINGW}-windres)

# Libraries and headers come from the target's root and the dependency prefix only; programs
# (moc, uic, rcc, nasm) from the build machine. The dependencies' own builds name their prefix in
# VARNELLE_DEPS_PREFIX (Varnelle's build reaches it through Qt's toolchain file instead).
set(CMAKE_FIND_ROOT_PATH /usr/${VARNELLE_MINGW} ${VARNELLE_DEPS_PREFIX})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VARNELLE_DEPS_PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
