/*
 * Folds only ASCII letters, byte by byte and whatever the locale, and narrows the names offered
 * for one lookup to a choice that does not depend on the order of the offers.
 */
#include "files/entry_match.h"

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::string InCapitals(std::string_view name) {
  std::string capitals(name);
  for (char& c : capitals) c = UpperAscii(c);
  return capitals;
}

std::string InLowerCase(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

void EntryMatch::Offer(std::string_view found) {
  if (exact_) return;
  if (found == name_) {
    best_ = std::string(found);
    exact_ = true;
  } else if (EqualIgnoringCase(found, name_) && (!best_ || found < *best_)) {
    // For "kelvo.cnf", "KELVO.CNF" replaces an earlier "Kelvo.cnf", because 'E' sorts before 'e'.
    best_ = std::string(found);
  }
}
