# The Debian package (cpack -G DEB in a configured build directory; scripts/package does it all):
# kelvo, kelvo-tag, their manual pages and the licence, the binaries stripped. Its dependencies
# are the shared libraries that dpkg-shlibdeps finds in the binaries: libzip and the C and C++
# libraries for kelvo-tag, none for kelvo when it is linked statically.
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

set(CPACK_PACKAGE_NAME kelvo)
set(CPACK_PACKAGE_VENDOR "the kelvo authors")
set(CPACK_PACKAGE_CONTACT "the kelvo authors <kelvo@users.noreply.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "show a file_id.diz description file and append a tag line to it")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
