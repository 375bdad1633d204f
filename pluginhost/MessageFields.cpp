/*
 * Turns one message field into trace text, with an overload per field type, so that the header's
 * describe template gets the right form for each argument at compile time.
 */
#include "pluginhost/MessageFields.h"

#include "base/core/String.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace pluginhost {

void appendDecimal(base::core::StringBuilder& text, double value)
{
    // %g keeps six significant digits, so even "-1.23457e-308" takes just 13 characters.
    char digits[32];
    std::snprintf(digits, sizeof digits, "%g", value);
    text.append(digits);
    // 3 prints as "3" and becomes "3.0", which tells it from an integer field; 0.5 stays as it is.
    if (std::strchr(digits, '.') == nullptr) {
        text.append(".0");
    }
}

void appendField(base::core::StringBuilder& text, std::int32_t value)
{
    text.append(base::core::String::valueOf(value));
}

void appendField(base::core::StringBuilder& text, std::int64_t value)
{
    text.append(std::to_string(value).c_str());
}

void appendField(base::core::StringBuilder& text, std::uint64_t value)
{
    text.append(std::to_string(value).c_str());
}

void appendField(base::core::StringBuilder& text, double value)
{
    appendDecimal(text, value);
}

void appendField(base::core::StringBuilder& text, bool value)
{
    text.append(value ? "true" : "false");
}

void appendField(base::core::StringBuilder& text, const base::core::String& value)
{
    text.append(value);
}

} // namespace pluginhost
