# `cmake --install` puts libduolux.so, include/duolux.h, the CMake package (target
# duolux::duolux, for find_package(duolux)) and duolux.pc for pkg-config under the prefix.
include(CMakePackageConfigHelpers)

set(DUOLUX_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/duolux")
set(DUOLUX_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

install(TARGETS duolux EXPORT duoluxTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/include/duolux.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(EXPORT duoluxTargets NAMESPACE duolux:: DESTINATION "${DUOLUX_CMAKE_DIR}")

configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/duoluxConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/duoluxConfig.cmake" INSTALL_DESTINATION "${DUOLUX_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/duoluxConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/duoluxConfig.cmake"
  "${PROJECT_BINARY_DIR}/duoluxConfigVersion.cmake" DESTINATION "${DUOLUX_CMAKE_DIR}")

# duolux.pc finds the prefix from its own folder, so it stays right under any --prefix.
file(RELATIVE_PATH DUOLUX_PC_TO_PREFIX "/prefix/${DUOLUX_PKGCONFIG_DIR}" "/prefix")
configure_file("${CMAKE_CURRENT_LIST_DIR}/duolux.pc.in" "${PROJECT_BINARY_DIR}/duolux.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/duolux.pc" DESTINATION "${DUOLUX_PKGCONFIG_DIR}")
