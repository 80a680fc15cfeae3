// Text between the program and Windows: the program's text is UTF-8, the system's UTF-16. Windows
// only.
#ifndef KELVO_BASE_UTF16_H_
#define KELVO_BASE_UTF16_H_

#include <string>
#include <string_view>

// What becomes of bytes that are not UTF-8.
enum class BadUtf8 {
  kRefused,   // FailureNumber::kBadFileNameOrNumber: a name must reach the system as it is
  kReplaced,  // each becomes U+FFFD, for text that is only shown
};

std::wstring Wide(std::string_view utf8, BadUtf8 bad = BadUtf8::kRefused);
std::string Utf8(std::wstring_view wide);

#endif  // KELVO_BASE_UTF16_H_
