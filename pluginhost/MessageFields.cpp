#include "pluginhost/MessageFields.h"

#include "base/core/String.h"

#include <cstdio>
#include <cstring>

namespace pluginhost {

void appendDecimal(base::core::StringBuilder& text, double value)
{
    char digits[32];
    std::snprintf(digits, sizeof digits, "%g", value);
    text.append(digits);
    if (std::strchr(digits, '.') == nullptr) {
        text.append(".0");
    }
}

} // namespace pluginhost
