# The Windows release: cpack -G ZIP in the cross build (scripts/package-windows does it all) packs
# kelvo.exe and kelvo-tag.exe, the licence and the two manual pages as plain text, the text files
# with CR LF line ends, at the top of the archive, so that it unpacks into the folder it is
# unpacked into. The manuals are plain ASCII, with no word hyphenated or broken at its own hyphen,
# so that they read the same in a console of any code page.
find_program(KELVO_GROFF groff REQUIRED)
set(kelvo_manuals)
foreach(page kelvo kelvo-tag)
  set(manual ${PROJECT_BINARY_DIR}/${page}.txt)
  add_custom_command(
    OUTPUT ${manual}
    COMMAND ${KELVO_GROFF} -man -Tascii -rHY=0 -P-cbou ${PROJECT_SOURCE_DIR}/cmake/manual_text.roff
            ${PROJECT_SOURCE_DIR}/man/${page}.1 > ${page}.lf
    COMMAND sed "s/$/\\r/" ${page}.lf > ${manual}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1 ${PROJECT_SOURCE_DIR}/cmake/manual_text.roff
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    COMMENT "The manual page of ${page} as text"
    VERBATIM)
  list(APPEND kelvo_manuals ${manual})
endforeach()
add_custom_target(kelvo_manual_text ALL DEPENDS ${kelvo_manuals})
set(kelvo_licence ${PROJECT_BINARY_DIR}/LICENSE.txt)
add_custom_command(
  OUTPUT ${kelvo_licence}
  COMMAND sed "s/$/\\r/" ${PROJECT_SOURCE_DIR}/LICENSE > ${kelvo_licence}
  DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE
  VERBATIM)
add_custom_target(kelvo_licence_text ALL DEPENDS ${kelvo_licence})

install(TARGETS kelvo kelvo-tag RUNTIME DESTINATION .)
install(FILES ${kelvo_manuals} ${kelvo_licence} DESTINATION .)

set(CPACK_PACKAGE_NAME kelvo)
set(CPACK_PACKAGE_VENDOR "the kelvo authors")
set(CPACK_PACKAGE_FILE_NAME kelvo-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
