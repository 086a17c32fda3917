# What `cmake --install` puts under the prefix: the interface header, the static archive and
# the shared library (libsonovar.so.0.3 and its links), pkg-config files for each
# (sonovar.pc: the shared library; sonovar-static.pc: the archive and the C++ runtime, maths
# and thread libraries it needs) and a CMake package config with a target for each
# (sonovar::sonovar, sonovar::static), the programs and their man pages.  The project's
# warning flags and source paths stay out of every installed file.
# libadplug where the build plays AdLib instruments goes with the archive.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(FILES ${PROJECT_SOURCE_DIR}/include/sonovar/sonovar.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sonovar)
install(TARGETS sonovar_public ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET sonovar_shared)
  install(TARGETS sonovar_shared LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(TARGETS sonovar sonovar-render sonovar-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET sonovar-play)
  install(TARGETS sonovar-play RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/sonovar.1 ${PROJECT_SOURCE_DIR}/docs/man/sonovar-render.1
  ${PROJECT_SOURCE_DIR}/docs/man/sonovar-play.1 ${PROJECT_SOURCE_DIR}/docs/man/sonovar-check.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The files find the prefix from their own place, so an installed tree may be moved.
set(sonovar_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(sonovar_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/sonovar)
file(RELATIVE_PATH sonovar_pc_to_prefix /root/${sonovar_pc_dir} /root)
file(RELATIVE_PATH sonovar_cmake_to_prefix /root/${sonovar_cmake_dir} /root)
set(sonovar_soname libsonovar.so.${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
# A build that plays AdLib instruments links the system's shared libadplug (LGPL).
if(SONOVAR_ADLIB_FOUND)
  set(sonovar_adlib_link "-ladplug ")
  set(sonovar_adlib_cmake_link "adplug;")
else()
  set(sonovar_adlib_link "")
  set(sonovar_adlib_cmake_link "")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/sonovar.pc.in ${PROJECT_BINARY_DIR}/sonovar.pc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/sonovar-static.pc.in
  ${PROJECT_BINARY_DIR}/sonovar-static.pc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/sonovarConfig.cmake.in
  ${PROJECT_BINARY_DIR}/sonovarConfig.cmake @ONLY)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/sonovarConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/sonovar-static.pc DESTINATION ${sonovar_pc_dir})
if(TARGET sonovar_shared)
  install(FILES ${PROJECT_BINARY_DIR}/sonovar.pc DESTINATION ${sonovar_pc_dir})
endif()
install(FILES ${PROJECT_BINARY_DIR}/sonovarConfig.cmake
  ${PROJECT_BINARY_DIR}/sonovarConfigVersion.cmake DESTINATION ${sonovar_cmake_dir})
