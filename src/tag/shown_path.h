// ShownPath: a path as kelvo-tag prints it, so that every item stays on one line of plain text
// whatever its name holds.
//
// A backslash is shown as \\ (as it is on Windows, where it separates a path's components and no
// name holds a control byte), LF, TAB and CR as \n, \t and \r, and every other control byte as \ooo
// (three octal digits): the C0 codes, DEL, a C1 code as a raw byte 0x80 to 0x9F that is not part of
// a valid UTF-8 sequence, and each byte of a C1 code written in UTF-8 (U+0080 to U+009F). Every
// other byte, valid UTF-8 and code page 437 text alike, is shown as it is.
#ifndef KELVO_TAG_SHOWN_PATH_H_
#define KELVO_TAG_SHOWN_PATH_H_

#include <string>
#include <string_view>

std::string ShownPath(std::string_view path);

#endif  // KELVO_TAG_SHOWN_PATH_H_
