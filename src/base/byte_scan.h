// Byte scans: where the next byte that needs a rule of its own stands in a run of bytes.
//
// Text passes through the line files and the redirected stream mostly as runs of bytes that need
// nothing but copying; these scans find the end of such a run. Each gives the offset of the first
// byte of its set, or the length of the run when there is none. The plain names use the
// processor's vector instructions where it has SSE2 (every x86-64) and look at a machine word at a
// time elsewhere; the ByWords forms are the word-at-a-time scans on every processor, kept callable
// so that the two can be held to the same answers.
#ifndef KELVO_BASE_BYTE_SCAN_H_
#define KELVO_BASE_BYTE_SCAN_H_

#include <cstddef>
#include <string_view>

// The first CR, LF, NUL or end-of-file mark (26): the bytes that a line file's reader treats
// apart from the text of a line.
std::size_t FindLineFileSpecial(std::string_view bytes);
std::size_t FindLineFileSpecialByWords(std::string_view bytes);

// The first byte 9 to 13 (tab, line feed, home, form feed, carriage return): the bytes that move
// the column of a redirected stream other than by one.
std::size_t FindLayoutControl(std::string_view bytes);
std::size_t FindLayoutControlByWords(std::string_view bytes);

// The first byte of either set: NUL, 9 to 13 or 26. The bytes before it need no rule of the line
// files nor of a redirected stream, and pass from the one to the other as they are.
std::size_t FindLinePartEnd(std::string_view bytes);
std::size_t FindLinePartEndByWords(std::string_view bytes);

// The length of the longest start of `bytes` that is whole lines, each ended by CR LF, in which
// NUL, CR, LF and the end-of-file mark stand nowhere else: text that a line file's reader gives
// as it stands, and that a redirected stream writes as it stands.
std::size_t FindWholeLinesEnd(std::string_view bytes);
std::size_t FindWholeLinesEndByWords(std::string_view bytes);

// The first byte below 32: the codes among which the screen's control codes are.
std::size_t FindC0Code(std::string_view bytes);
std::size_t FindC0CodeByWords(std::string_view bytes);

#endif  // KELVO_BASE_BYTE_SCAN_H_
