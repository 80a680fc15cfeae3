# The Windows release: cpack -G ZIP in the cross build (scripts/package-windows does it all) packs
# kelvo.exe, the licence and the manual page as plain text, the text files with CR LF line ends,
# at the top of the archive, so that it unpacks into the folder it is unpacked into. The manual is
# plain ASCII without hyphenation, so that it reads the same in a console of any code page.
find_program(KELVO_GROFF groff REQUIRED)
set(kelvo_manual ${PROJECT_BINARY_DIR}/kelvo.txt)
add_custom_command(
  OUTPUT ${kelvo_manual}
  COMMAND ${KELVO_GROFF} -man -Tascii -rHY=0 -P-cbou ${PROJECT_SOURCE_DIR}/man/kelvo.1 > kelvo.lf
  COMMAND sed "s/$/\\r/" kelvo.lf > ${kelvo_manual}
  DEPENDS ${PROJECT_SOURCE_DIR}/man/kelvo.1
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "The manual page as text"
  VERBATIM)
add_custom_target(kelvo_manual_text ALL DEPENDS ${kelvo_manual})
set(kelvo_licence ${PROJECT_BINARY_DIR}/LICENSE.txt)
add_custom_command(
  OUTPUT ${kelvo_licence}
  COMMAND sed "s/$/\\r/" ${PROJECT_SOURCE_DIR}/LICENSE > ${kelvo_licence}
  DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE
  VERBATIM)
add_custom_target(kelvo_licence_text ALL DEPENDS ${kelvo_licence})

install(TARGETS kelvo RUNTIME DESTINATION .)
install(FILES ${kelvo_manual} ${kelvo_licence} DESTINATION .)

set(CPACK_PACKAGE_NAME kelvo)
set(CPACK_PACKAGE_VENDOR "the kelvo authors")
set(CPACK_PACKAGE_FILE_NAME kelvo-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
