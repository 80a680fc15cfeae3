// AfterRefusedLock: a seam in the test program's flock for the tests of a wait for a file's lock.
// The action given runs once, inside the first call of flock that is refused because another
// holds the lock, before that call returns: so the waiter is certain to have found the lock held
// and to try again after whatever the action does (release the lock, rename the file), with no
// clock deciding which comes first. Linked into a test program, this flock stands in for the C
// library's throughout the program; with no action given it is the C library's.
#ifndef KELVO_TESTS_SUPPORT_REFUSED_LOCK_H_
#define KELVO_TESTS_SUPPORT_REFUSED_LOCK_H_

#include <functional>

void AfterRefusedLock(std::function<void()> action);

#endif  // KELVO_TESTS_SUPPORT_REFUSED_LOCK_H_
