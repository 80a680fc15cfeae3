// ShowsScreen: the emulator's comparison with a screen model as a GoogleTest assertion.
#ifndef KELVO_TESTS_SUPPORT_SHOWS_SCREEN_H_
#define KELVO_TESTS_SUPPORT_SHOWS_SCREEN_H_

#include <gtest/gtest.h>

#include <string>

#include "console/screen.h"
#include "support/emulator.h"

// Whether `emulator` shows `screen`, as ScreenDifferences has it.
inline testing::AssertionResult ShowsScreen(const Emulator& emulator, const Screen& screen,
                                            bool cursor_visible) {
  const std::string differences = ScreenDifferences(emulator, screen, cursor_visible);
  if (differences.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << differences;
}

#endif  // KELVO_TESTS_SUPPORT_SHOWS_SCREEN_H_
