// The names of the two files that kelvo and kelvo-tag work on: the description file, which is
// tagged, and the configuration file, whose first line is the tag line.
#ifndef KELVO_FILES_FILE_NAMES_H_
#define KELVO_FILES_FILE_NAMES_H_

#include <string_view>

inline constexpr std::string_view kDescriptionFile = "file_id.diz";
inline constexpr std::string_view kConfigurationFile = "kelvo.cnf";

#endif  // KELVO_FILES_FILE_NAMES_H_
