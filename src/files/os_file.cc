// The part of the OS file layer that is the same on every platform: names compared and spelled
// without regard to ASCII letter case, and an OsFile's ownership of its descriptor.
#include "files/os_file.h"

#include <random>
#include <utility>

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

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

std::string WithRandomLetters(std::string_view prefix) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::minstd_rand random(std::random_device{}());
  std::string name(prefix);
  for (int i = 0; i < 8; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

void EntryMatch::Offer(std::string_view found) {
  if (exact_) return;
  if (found == name_) {
    best_ = std::string(found);
    exact_ = true;
  } else if (EqualIgnoringCase(found, name_) && (!best_ || found < *best_)) {
    best_ = std::string(found);
  }
}

OsFile::OsFile(OsFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OsFile& OsFile::operator=(OsFile&& other) noexcept {
  if (this != &other) {
    CloseQuietly();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OsFile::~OsFile() { CloseQuietly(); }
