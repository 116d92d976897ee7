# The API tests built against Windows itself: the same `*_windows_test.cpp` files as on winsim,
# with GoogleTest's own main. GoogleTest comes from its sources (WINSIM_GOOGLETEST_SOURCE;
# Debian's package googletest puts them in /usr/src/googletest), else from find_package(GTest);
# without either the target is left out, and the configure step says so.
if(NOT winsim_build_tests OR NOT winsim_windows_tests)
  return()
endif()

# GoogleTest needs std::mutex, which mingw-w64's win32 thread model lacks.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("#include <mutex>\nstd::mutex m;\nint main() { m.lock(); m.unlock(); }"
                          WINSIM_HAS_STD_MUTEX)
if(NOT WINSIM_HAS_STD_MUTEX)
  message(STATUS "winsim_windows_tests left out: this compiler's C++ library has no std::mutex, "
                 "which GoogleTest needs (with mingw-w64, configure with -DMINGW_THREAD_MODEL=posix)")
  return()
endif()

set(WINSIM_GOOGLETEST_SOURCE "/usr/src/googletest"
    CACHE PATH "GoogleTest's sources, built for winsim's API tests on Windows")
if(NOT TARGET GTest::gtest_main)
  if(EXISTS "${WINSIM_GOOGLETEST_SOURCE}/CMakeLists.txt")
    set(BUILD_GMOCK OFF CACHE BOOL "")
    set(INSTALL_GTEST OFF CACHE BOOL "")
    # GoogleTest links the static runtime by default (gtest_force_shared_crt off), as the
    # Windows build does.
    add_subdirectory("${WINSIM_GOOGLETEST_SOURCE}" "${CMAKE_CURRENT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  else()
    find_package(GTest QUIET)
  endif()
endif()
if(NOT TARGET GTest::gtest_main)
  message(STATUS "winsim_windows_tests left out: no GoogleTest sources in ${WINSIM_GOOGLETEST_SOURCE} "
                 "(install Debian's googletest, or set WINSIM_GOOGLETEST_SOURCE) and no installed GTest")
  return()
endif()

add_executable(winsim_windows_tests ${winsim_windows_tests})
target_compile_definitions(winsim_windows_tests PRIVATE UNICODE _UNICODE)
target_link_libraries(winsim_windows_tests PRIVATE GTest::gtest_main oleaut32 ole32 advapi32 wbemuuid ntdll)
if(MINGW)
  # One executable that runs on any Windows machine, without mingw-w64's libraries beside it.
  target_link_options(winsim_windows_tests PRIVATE -static -static-libgcc -static-libstdc++)
endif()
add_test(NAME winsim_windows_tests COMMAND winsim_windows_tests)
