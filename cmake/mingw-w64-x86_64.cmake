# Cross-build for 64-bit Windows with mingw-w64 (Debian's g++-mingw-w64-x86-64).
# Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triple x86_64-w64-mingw32)
# The default compiler has the win32 thread model; Boost.Regex's headers then need
# BOOST_REGEX_STANDALONE, which the top CMakeLists.txt sets for every Windows build.
# -DMINGW_THREAD_MODEL=posix takes the compilers whose C++ library has std::mutex and
# std::thread (GoogleTest needs them), at the price of winpthread linked into each program.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MINGW_THREAD_MODEL)
if(MINGW_THREAD_MODEL)
  set(mingw_suffix -${MINGW_THREAD_MODEL})
endif()
set(CMAKE_C_COMPILER ${mingw_triple}-gcc${mingw_suffix})
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++${mingw_suffix})
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)

# Headers and libraries come from the mingw-w64 sysroot only; host tools stay usable.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
