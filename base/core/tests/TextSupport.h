// base/core/tests/TextSupport.h — small helpers shared by the base library's tests: Strings as plain code-unit
// sequences, and the message of the exception an action throws.
#pragma once

#include "base/core/Exception.h"
#include "base/core/String.h"

#include <string>

namespace base::core::tests {

inline std::u32string units(const String& text)
{
    return std::u32string(text.begin(), text.end());
}

/// A String holding exactly the given code units, including ones no text encoding would produce.
inline String fromUnits(const std::u32string& characters)
{
    StringBuilder builder;
    for (const char32_t character : characters) {
        builder.append(character);
    }
    return builder.toString();
}

/// The message of the ExceptionType that the action throws, or "(no exception)".
template <typename ExceptionType = Exception, typename Action>
std::string messageOf(Action action)
{
    try {
        action();
    } catch (const ExceptionType& exception) {
        return exception.getMessage().toUtf8();
    }
    return "(no exception)";
}

} // namespace base::core::tests
