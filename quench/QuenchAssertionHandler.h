// quench/QuenchAssertionHandler.h — where compiled Quench code reports a failed assertion. The JIT resolves
// the call by its unmangled name against the engine executable's exported symbols, so the name and the argument
// list are shared with the front end's code generator. The report goes through the base library's assertion
// handling with the device's name in front of the message, so it reads like any engine assertion.
#pragma once

#include "base/core/String.h"

#include <cstdint>

namespace quench {

/// "[Device: <device>] <message>", or the message alone for a null or empty device; both decoded from UTF-8.
base::core::String quenchAssertionText(const char* device, const char* message);

} // namespace quench

extern "C" {

/// Called from compiled code on any thread that runs it. The seventh argument is not read; ignoreFlag (may be
/// null) is the assertion site's own flag, and when it is set the call returns after the report.
void __quench_assertion_failed(const char* device, const char* file, const char* function, const char* condition,
                               const char* message, std::int32_t line, std::int64_t unused,
                               const volatile unsigned char* ignoreFlag);
}
