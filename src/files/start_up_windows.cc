/*
 * Puts the null device in empty standard handle slots, and reads the current directory into a
 * buffer that grows to fit.
 */
#include "files/start_up.h"

#include <windows.h>

#include "files/windows_files.h"

void OpenMissingStandardStreams() noexcept {
  for (const DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = GetStdHandle(stream);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) continue;
    const HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Not closed here, since the slot goes on using the handle.
    if (null_device != INVALID_HANDLE_VALUE) SetStdHandle(stream, null_device);
  }
}

std::string CurrentDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data());
    if (length == 0) RaiseLastError(Call::kScan);
    if (length < path.size()) {
      path.resize(length);
      return Utf8(path);
    }
    // Too small a buffer gives the size needed, terminator included: 300 for a path of 299
    // characters, which then fits.
    path.resize(length);
  }
}
