# Installation and packaging: the two libraries, the public headers, the registration tool,
# the shipped Arquivos folder (share/trivela/Arquivos), the documentation and the example
# hosts, a pkg-config file and a CMake package, and a .deb through CPack. Installed files carry
# no run path: the libraries live in the system's library folder.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TRIVELA_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Trivela")
set(TRIVELA_INSTALL_ARQUIVOSDIR "${CMAKE_INSTALL_DATADIR}/trivela/Arquivos")
set(TRIVELA_INSTALL_DOCDIR "${CMAKE_INSTALL_DATADIR}/doc/trivela")

install(TARGETS trivela
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
install(TARGETS trivela_com
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(TARGETS trivela_regsvr
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/trivela
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/
  DESTINATION ${TRIVELA_INSTALL_ARQUIVOSDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${TRIVELA_INSTALL_DOCDIR} COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
  DESTINATION ${TRIVELA_INSTALL_DOCDIR}/docs COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/minimal/
  DESTINATION ${TRIVELA_INSTALL_DOCDIR}/examples COMPONENT development)

# Both package files find the installation from their own folder, so a staged or moved
# installation works as well as the installed one.
file(RELATIVE_PATH TRIVELA_PC_TO_PREFIX
  "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
file(RELATIVE_PATH TRIVELA_CMAKEDIR_TO_PREFIX
  "${CMAKE_INSTALL_PREFIX}/${TRIVELA_INSTALL_CMAKEDIR}" "${CMAKE_INSTALL_PREFIX}")
get_target_property(TRIVELA_COM_SOVERSION trivela_com SOVERSION)

configure_file(${PROJECT_SOURCE_DIR}/cmake/package/trivela.pc.in
  ${PROJECT_BINARY_DIR}/package/trivela.pc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/TrivelaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/TrivelaConfig.cmake @ONLY)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/TrivelaConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/trivela.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/package/TrivelaConfig.cmake
              ${PROJECT_BINARY_DIR}/package/TrivelaConfigVersion.cmake
  DESTINATION ${TRIVELA_INSTALL_CMAKEDIR} COMPONENT development)

# cpack -G DEB in the build folder: one package with the runtime and the development files;
# the shared-library dependencies come from dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME "trivela")
set(CPACK_PACKAGE_VENDOR "Trivela")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Brazilian electronic service invoices (NFS-e) through an in-process COM server")
set(CPACK_PACKAGE_CONTACT "Trivela developers")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "libs")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Hosts create the automation object Trivela.kvoTrivela through the bundled COM runtime\n\
(libtrivela_com), register the server with trivela-regsvr and use the Arquivos folder in\n\
/usr/share/trivela/Arquivos. Headers for C++20 and C11, pkg-config and CMake files included.")
include(CPack)
