/*
 * Ignores the byte count it is given and touches no state.
 */
#include "files/read_count.h"

void CountBytesRead(std::size_t) noexcept {}
