/*
 * Parses the dashed text form of a UUID into its 16 bytes, throwing at the first character that
 * does not fit.
 */
#include "base/core/UUID.h"

#include "base/core/Exception.h"
#include "base/core/HexDigit.h"
#include "base/core/String.h"

namespace base::core {

namespace {

bool isDashPosition(std::int32_t index)
{
    return index == 8 || index == 13 || index == 18 || index == 23;
}

} // namespace

UUID::UUID(const String& text)
{
    if (text.length() != 36) {
        throw InvalidUUIDException(text);
    }
    std::size_t byteIndex = 0;
    for (std::int32_t index = 0; index < 36; ++index) {
        if (isDashPosition(index)) {
            if (text[index] != U'-') {
                throw InvalidUUIDException(text);
            }
            continue;
        }
        // Takes two digits per pass, the second by the extra increment. Each group has an even
        // number of digits, so a pair never straddles a dash: "3f" gives 3 << 4 | 15 = 63.
        const int high = hexDigitValue(text[index]);
        const int low = hexDigitValue(text[++index]);
        if (high < 0 || low < 0) {
            throw InvalidUUIDException(text);
        }
        mBytes[byteIndex++] = static_cast<std::uint8_t>(high << 4 | low);
    }
}

} // namespace base::core
