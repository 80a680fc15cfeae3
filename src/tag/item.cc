/*
 * Gives each result its fixed words, except that kFailed leaves the switch and adds its reason, as
 * in "failed: out of memory".
 */
#include "tag/item.h"

std::string OutcomeText(const Outcome& outcome) {
  switch (outcome.result) {
    case Outcome::Result::kTagged:
      return "tagged";
    case Outcome::Result::kWouldBeTagged:
      return "would be tagged";
    case Outcome::Result::kAlreadyTagged:
      return "already tagged";
    case Outcome::Result::kNoDescription:
      return "no description file";
    case Outcome::Result::kFailed:
      break;
  }
  return "failed: " + outcome.reason;
}
