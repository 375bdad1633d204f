// base/core/tests/ReportPattern.h — builds death-test patterns that match a failure report byte for byte,
// except for the process id, which differs in the child that the death test starts.
#pragma once

#include <string>
#include <string_view>

namespace base::core::tests {

/// The literal text as a POSIX extended regular expression.
inline std::string escapeRegex(const std::string& text)
{
    std::string pattern;
    for (const char character : text) {
        if (std::string_view(".[](){}*+?|^$\\").find(character) != std::string_view::npos) {
            pattern += '\\';
        }
        pattern += character;
    }
    return pattern;
}

/// Matches exactly beforePid, a decimal process id, then afterPid, and nothing else.
inline std::string reportPattern(const std::string& beforePid, const std::string& afterPid)
{
    return "^" + escapeRegex(beforePid) + "[0-9]+" + escapeRegex(afterPid) + "$";
}

} // namespace base::core::tests
