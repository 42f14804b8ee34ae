# Install rules: the program, both libraries, the public headers, the
# pkg-config file, the CMake package and the default module folders.
# Everything is placed relative to the prefix, so `cmake --install
# --prefix` and DESTDIR pick the final place and a moved tree still works.
include(CMakePackageConfigHelpers)

if(TARGET kez)
  install(TARGETS kez RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS kezshared kezcore EXPORT KezTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kez)

# kez.pc finds its prefix from its own folder.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KEZ_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(KEZ_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH KEZ_PC_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" KEZ_PC_PREFIX "${KEZ_PC_PREFIX}")
  set(KEZ_PC_PREFIX "\${pcfiledir}/${KEZ_PC_PREFIX}")
  set(KEZ_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(KEZ_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(KEZ_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kez.pc.in ${PROJECT_BINARY_DIR}/kez.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kez.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(KEZ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kez)
install(EXPORT KezTargets NAMESPACE Kez:: DESTINATION ${KEZ_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KezConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KezConfig.cmake INSTALL_DESTINATION ${KEZ_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KezConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KezConfig.cmake ${PROJECT_BINARY_DIR}/KezConfigVersion.cmake
  DESTINATION ${KEZ_CMAKE_DIR})

# The folders that package.path and package.cpath search first.
install(DIRECTORY DESTINATION ${KEZ_SCRIPT_MODULE_DIR})
install(DIRECTORY DESTINATION ${KEZ_NATIVE_MODULE_DIR})

foreach(page kez.1 kezc.1)
  if(EXISTS ${PROJECT_SOURCE_DIR}/doc/${page})
    install(FILES ${PROJECT_SOURCE_DIR}/doc/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
if(TARGET kezc)
  install(TARGETS kezc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
