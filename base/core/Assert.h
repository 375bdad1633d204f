// base/core/Assert.h — assertion checking and the process-ending reports. Programming errors are assertions;
// states that must never occur end the process through reportAbort with an "Illegal state: " or
// "Fatal state: " message. Bad outside input is never an assertion: it is an exception.
//
// The switch, the label, the listener and the mode queue are set up before other threads start and are read
// without locks; assertionsEnabled may be flipped at run time and takes effect at each site's next check.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include <atomic>
#include <deque>

namespace base::core {

class OutputStream;

/// Relaxed: the document thread flips it while other threads check; a site may see the change a little late.
extern std::atomic<bool> assertionsEnabled;
/// Printed in brackets in every report when non-empty.
extern String processLabel;
/// When set, failures are first printed to it as "file\tline\tcondition\tmessage" lines.
extern SmartPtr<OutputStream> assertionListener;
/// The back element decides what a failure does; ASSERTION_MODE_THROW throws AssertionFailedException.
extern std::deque<int> assertionModes;
constexpr int ASSERTION_MODE_THROW = 1;

String formatAssertionFailure(const String& condition, const String& message, const char* function,
                              const char* file, int line);
/// Prints the report and aborts; for sites without an ignore flag.
[[noreturn]] void reportAssertionFailure(const String& condition, const String& message, const char* function,
                                         const char* file, int line);
/// Returns only when the failure is ignored through the site's flag or taken by the listener.
void handleAssertionFailure(const String& condition, const String& message, const char* function,
                            const char* file, int line, const volatile unsigned char* ignoreFlag);
void reportAssertionIgnored(const String& condition, const String& message, const char* function,
                            const char* file, int line);
/// Prints the abort report (no trailing line break), flushes the error stream and aborts.
[[noreturn]] void reportAbort(const String& message, const char* file, int line);

/// Asks the kernel whether a tracer is attached; false when that cannot be read.
bool isDebuggerAttached();
/// isDebuggerAttached() as it was at start-up.
bool wasDebuggerAttachedAtStart();

} // namespace base::core

/// The checking site around a given ignore flag (an lvalue of type volatile unsigned char). The flag is 0 and
/// only a debugger changes it: 1 skips the site, any other non-zero value reports the failure as ignored and
/// carries on. Code uses BASE_ASSERT or BASE_ASSERT_AT, which give every site its own static flag.
#define BASE_ASSERT_SITE(ignoreFlag, condition, conditionText, message, function, file, line)                    \
    do {                                                                                                           \
        if (::base::core::assertionsEnabled.load(std::memory_order_relaxed) && (ignoreFlag) != 1 &&                \
            !(condition)) {                                                                                        \
            ::base::core::handleAssertionFailure(conditionText, message, function, file, line, &(ignoreFlag));     \
            if ((ignoreFlag) != 0) {                                                                               \
                ::base::core::reportAssertionIgnored(conditionText, message, function, file, line);                \
            }                                                                                                      \
        }                                                                                                          \
    } while (false)

// Both take the condition's text here, before macros inside it (errno, INT_MAX) are expanded.
#define BASE_ASSERT_AT(condition, message, function, file, line)                                                   \
    do {                                                                                                           \
        static volatile unsigned char baseAssertIgnoreFlag = 0;                                                    \
        BASE_ASSERT_SITE(baseAssertIgnoreFlag, condition, #condition, message, function, file, line);              \
    } while (false)

#define BASE_ASSERT(condition, message)                                                                            \
    do {                                                                                                           \
        static volatile unsigned char baseAssertIgnoreFlag = 0;                                                    \
        BASE_ASSERT_SITE(baseAssertIgnoreFlag, condition, #condition, message, __PRETTY_FUNCTION__, __FILE__,      \
                         __LINE__);                                                                                \
    } while (false)

#define BASE_ILLEGAL_STATE(text)                                                                                   \
    ::base::core::reportAbort(::base::core::String("Illegal state: ") + (text), __FILE__, __LINE__)
#define BASE_FATAL_STATE(text)                                                                                     \
    ::base::core::reportAbort(::base::core::String("Fatal state: ") + (text), __FILE__, __LINE__)
