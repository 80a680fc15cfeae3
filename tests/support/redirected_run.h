// What the program prints on a redirected standard output: the fixed rows of a run, each with
// its line end as 13 10.
#ifndef KELVO_TESTS_SUPPORT_REDIRECTED_RUN_H_
#define KELVO_TESTS_SUPPORT_REDIRECTED_RUN_H_

#include <string>
#include <string_view>

// A rule message: twenty line glyphs (196), the arrow (175), the text.
inline std::string RuleRow(std::string_view text) {
  return std::string(20, '\xC4') + '\xAF' + std::string(text) + "\r\n";
}

inline const std::string kBannerRow = RuleRow(" Kelvo v1.1 (10/29/95) by Vantor!");
inline const std::string kFoundRow = "[File_id.Diz Found]\r\n";
inline const std::string kDoneRow = RuleRow(" Added line to end of file. Done!");
inline const std::string kFailureMessageRow = "File_id.Diz or Kelvo.Cnf not found!\r\n";

#endif  // KELVO_TESTS_SUPPORT_REDIRECTED_RUN_H_
