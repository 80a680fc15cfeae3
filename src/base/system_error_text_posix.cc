/*
 * Copies the message that strerror_r points to, which with the GNU form may lie outside the
 * buffer.
 */
#include "base/system_error_text.h"

#include <cstring>

std::string SystemErrorText(int system_error) {
  char text[256];
  return strerror_r(system_error, text, sizeof text);
}
