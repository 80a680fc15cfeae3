// FailureWords: how kelvo-tag names a failure of the layers below in what it prints.
#ifndef KELVO_TAG_FAILURE_WORDS_H_
#define KELVO_TAG_FAILURE_WORDS_H_

#include <string>

#include "base/failure.h"

// The system's own words for the failure's error, else the failure's text.
std::string FailureWords(const Failure& failure);

#endif  // KELVO_TAG_FAILURE_WORDS_H_
