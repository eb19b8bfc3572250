# Installation: the two libraries with their version, the exported headers, the shipped installation root, a
# pkg-config file and a relocatable CMake package (find_package(Morvane) gives Morvane::Morvane and Morvane_ROOT_DIR).
include(CMakePackageConfigHelpers)

set(MORVANE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Morvane)
set(MORVANE_INSTALL_ROOTDIR ${CMAKE_INSTALL_DATADIR}/morvane)

install(TARGETS Halvex Morvane EXPORT MorvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ZEM DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/HX ${PROJECT_SOURCE_DIR}/platform/include/VEL
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} OPTIONAL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/resources DESTINATION ${MORVANE_INSTALL_ROOTDIR})

install(EXPORT MorvaneTargets NAMESPACE Morvane:: DESTINATION ${MORVANE_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/MorvaneConfig.cmake.in
  ${CMAKE_BINARY_DIR}/MorvaneConfig.cmake
  INSTALL_DESTINATION ${MORVANE_INSTALL_CMAKEDIR}
  PATH_VARS MORVANE_INSTALL_ROOTDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/MorvaneConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/MorvaneConfig.cmake ${CMAKE_BINARY_DIR}/MorvaneConfigVersion.cmake
  DESTINATION ${MORVANE_INSTALL_CMAKEDIR})

file(RELATIVE_PATH MORVANE_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(${PROJECT_SOURCE_DIR}/cmake/morvane.pc.in ${CMAKE_BINARY_DIR}/morvane.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/morvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
