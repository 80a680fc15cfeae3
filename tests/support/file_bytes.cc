/*
 * Moves whole files to and from strings in binary mode, turning stream errors into exceptions.
 */
#include "support/file_bytes.h"

#include <fstream>
#include <stdexcept>

void AppendBytes(const std::filesystem::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  // Room for a regular file's bytes at once, so that a file of megabytes is not copied as the
  // string grows.
  std::error_code no_size;
  if (const auto size = std::filesystem::file_size(path, no_size); !no_size) {
    bytes.reserve(bytes.size() + size);
  }
  char block[1 << 16];
  // The last, short block fails the read yet leaves a count: 70000 bytes arrive as 65536 and then
  // 4464.
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    bytes.append(block, static_cast<std::size_t>(in.gcount()));
  }
  // A file that did not open never reaches its end, so it throws here too; an empty one does not.
  if (in.bad() || !in.eof()) throw std::runtime_error("cannot read " + path.string());
}

std::string ReadBytes(const std::filesystem::path& path) {
  std::string bytes;
  AppendBytes(path, bytes);
  return bytes;
}

void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushed here because the destructor would hide a failed write.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}
