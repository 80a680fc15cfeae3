/*
 * Checks that a thrown Failure carries its number, its text and the place of the throw, and that
 * FailureText gives the expected wording for a table of numbers.
 */
#include "base/failure.h"

#include <gtest/gtest.h>

TEST(FailureTest, CarriesNumberTextAndThrowSite) {
  // Counts down to the throw statement, so adding or removing a line between the two breaks the
  // check of Where.
  const int line = __LINE__ + 2;
  try {
    throw Failure(FailureNumber::kFileNotFound);
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.Number(), FailureNumber::kFileNotFound);
    EXPECT_EQ(failure.Text(), "File not found");
    EXPECT_EQ(failure.Where().line(), static_cast<unsigned>(line));
    // Searched for rather than compared, since file_name may include a directory path.
    EXPECT_NE(std::string_view(failure.Where().file_name()).find("failure_test.cc"),
              std::string_view::npos);
  }
}

TEST(FailureTest, TextsOfTheTable) {
  const struct {
    int number;
    std::string_view text;
  } table[] = {
      {5, "Illegal function call"},   {6, "Overflow"},
      {7, "Out of memory"},           {14, "Out of string space"},
      {25, "Device fault"},           {52, "Bad file name or number"},
      {53, "File not found"},         {55, "File already open"},
      {57, "Device I/O error"},       {61, "Disk full"},
      {62, "Input past end of file"}, {67, "Too many files"},
      {68, "Device unavailable"},     {70, "Permission denied"},
      {71, "Disk not ready"},         {72, "Disk-media error"},
      {75, "Path/File access error"}, {76, "Path not found"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.number);
    // The cast from the plain number also ties each text to its numeric value, not just to an
    // enumerator's name.
    EXPECT_EQ(FailureText(static_cast<FailureNumber>(row.number)), row.text);
  }
}
