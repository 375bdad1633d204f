/*
 * Turns a failed assertion in compiled code into a call of the base library's handler, accepting
 * null for any of the strings.
 */
#include "quench/QuenchAssertionHandler.h"

#include "base/core/Assert.h"

namespace quench {

namespace {

base::core::String fromUtf8(const char* text)
{
    return text == nullptr ? base::core::String() : base::core::String(text);
}

} // namespace

base::core::String quenchAssertionText(const char* device, const char* message)
{
    // Device "Gain" with message "x" gives "[Device: Gain] x"; a null message leaves the prefix
    // alone.
    if (device == nullptr || *device == '\0') {
        return fromUtf8(message);
    }
    return base::core::String("[Device: ") + fromUtf8(device) + "] " + fromUtf8(message);
}

} // namespace quench

extern "C" void __quench_assertion_failed(const char* device, const char* file, const char* function,
                                          const char* condition, const char* message, std::int32_t line,
                                          std::int64_t /*unused*/, const volatile unsigned char* ignoreFlag)
{
    // The condition takes the same helper with a null device, which decodes it without a prefix.
    base::core::handleAssertionFailure(quench::quenchAssertionText(nullptr, condition),
                                       quench::quenchAssertionText(device, message), function ? function : "",
                                       file ? file : "", line, ignoreFlag);
}
