# `cmake --install`: the libraries, the headers (under include/winsim, put on the path by the
# package), a CMake package for find_package(winsim) and pkg-config modules winsim, winsim-main
# and winsim-testing. Included by winsim/CMakeLists.txt once its targets exist.
include(CMakePackageConfigHelpers)

set(winsim_cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/winsim")
set(winsim_pkgconfig_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

install(TARGETS winsim winsim_main winsim_testing EXPORT winsimTargets
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        INCLUDES DESTINATION "${winsim_install_includedir}")
# The `winsim` command installs itself to bin/ (tool/CMakeLists.txt).

install(DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/include/" "${winsim_generated_include}/"
        DESTINATION "${winsim_install_includedir}" FILES_MATCHING PATTERN "*.h")
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/testing/winsim_testing.h"
        DESTINATION "${winsim_install_includedir}")

install(EXPORT winsimTargets NAMESPACE winsim:: DESTINATION "${winsim_cmake_dir}")
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/winsimConfig.cmake.in"
                              "${CMAKE_CURRENT_BINARY_DIR}/package/winsimConfig.cmake"
                              INSTALL_DESTINATION "${winsim_cmake_dir}")
# Before 1.0 a minor version may change the API, so only the same minor one is compatible.
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/package/winsimConfigVersion.cmake"
                                 VERSION "${winsim_VERSION}" COMPATIBILITY SameMinorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/package/winsimConfig.cmake"
              "${CMAKE_CURRENT_BINARY_DIR}/package/winsimConfigVersion.cmake"
        DESTINATION "${winsim_cmake_dir}")

# The modules find the prefix from their own folder, so an installed tree can move.
file(RELATIVE_PATH winsim_pc_to_prefix "/prefix/${winsim_pkgconfig_dir}" "/prefix")
foreach(module IN ITEMS winsim winsim-main winsim-testing)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/${module}.pc.in"
                 "${CMAKE_CURRENT_BINARY_DIR}/package/${module}.pc" @ONLY)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/package/${module}.pc" DESTINATION "${winsim_pkgconfig_dir}")
endforeach()
