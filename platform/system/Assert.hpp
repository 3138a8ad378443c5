#pragma once

// PARLINO_ASSERT(condition): a rule the caller of a helper must keep, checked at the helper's entry.
// Broken, it names the rule and where it stands on standard error and aborts, so a test stops at the
// fault rather than at its consequences, and a shipped program stops before it writes what the
// broken rule would spoil. Always on: the rules asserted are a compare or two, kept out of inner loops.
#define PARLINO_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : ::platform::assertionFailed(#condition, __FILE__, __LINE__))

namespace platform {

[[noreturn]] void assertionFailed(const char* condition, const char* file, int line);

} // namespace platform
