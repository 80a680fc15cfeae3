// The system's own words for the error code that a Failure keeps (Failure::SystemError), for a
// program that names the system's reason beside the failure.
#ifndef KELVO_BASE_SYSTEM_ERROR_TEXT_H_
#define KELVO_BASE_SYSTEM_ERROR_TEXT_H_

#include <string>

std::string SystemErrorText(int system_error);

#endif  // KELVO_BASE_SYSTEM_ERROR_TEXT_H_
