# The install rules of the package (included when SECUREBLOCKS_INSTALL is on).
#
# The installed package: find_package(SecureBlocks CONFIG) gives SecureBlocks::components
# (which brings SecureBlocks::platform); pkg-config gives secureblocks.
include(CMakePackageConfigHelpers)
set(SECUREBLOCKS_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/SecureBlocks)
install(EXPORT SecureBlocksTargets NAMESPACE SecureBlocks::
        DESTINATION ${SECUREBLOCKS_INSTALL_CMAKEDIR} FILE SecureBlocksTargets.cmake)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/SecureBlocksConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/SecureBlocksConfig.cmake
                              INSTALL_DESTINATION ${SECUREBLOCKS_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/SecureBlocksConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/SecureBlocksConfig.cmake
              ${PROJECT_BINARY_DIR}/SecureBlocksConfigVersion.cmake
        DESTINATION ${SECUREBLOCKS_INSTALL_CMAKEDIR})
# Users of the shared libraries compile with SECUREBLOCKS_SHARED, as the CMake targets say
# (it selects dllimport on Windows; elsewhere it only marks the declarations).
set(SECUREBLOCKS_PC_CFLAGS "")
if(BUILD_SHARED_LIBS)
  set(SECUREBLOCKS_PC_CFLAGS " -DSECUREBLOCKS_SHARED")
endif()
set(SECUREBLOCKS_PC_DL_LIBS "")
foreach(library ${CMAKE_DL_LIBS})
  string(APPEND SECUREBLOCKS_PC_DL_LIBS " -l${library}")
endforeach()
# The .pc file finds the prefix from its own place, so that `cmake --install --prefix` works.
file(RELATIVE_PATH SECUREBLOCKS_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/secureblocks.pc.in ${PROJECT_BINARY_DIR}/secureblocks.pc
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/secureblocks.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The licence and the changes, where GNUInstallDirs puts a package's documents
# (share/doc/SecureBlocks); the .deb renames them as Debian does (cmake/DebianDocs.cmake).
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
