/*
 * Prints the failed condition and where it stands to standard error, flushes it, then aborts.
 */
#include "platform/system/Assert.hpp"

#include <cstdio>
#include <cstdlib>

namespace platform {

void assertionFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

} // namespace platform
