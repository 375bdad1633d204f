/*
 * Gathers text in one StringBuilder by two routes: the print methods append characters directly,
 * while raw bytes collect in a four-byte group that becomes one character when full. toString
 * copies the builder only, so bytes of an incomplete group are not in its result.
 */
#include "base/core/StringOutputStream.h"

namespace base::core {

StringOutputStream::StringOutputStream() noexcept : OutputStream(&TextEncoding::UTF32_LE, EndianMode::BIG) {}

void StringOutputStream::print(const String& text, const TextEncoding&)
{
    mBuilder.append(text);
}

void StringOutputStream::print(const StringBuilder& text, const TextEncoding&)
{
    mBuilder.append(text);
}

void StringOutputStream::print(const char* utf8, const TextEncoding&)
{
    mBuilder.append(utf8);
}

void StringOutputStream::printChar(char32_t character, const TextEncoding&)
{
    mBuilder.append(character);
}

String StringOutputStream::toString() const
{
    return mBuilder.toString();
}

void StringOutputStream::writeRaw(const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t index = 0; index < length; ++index) {
        // The group outlives the call, so a character may arrive split: 00 00 in one write and 20
        // AC in the next append U+20AC.
        mStaging[mStagingCount++] = bytes[index];
        if (mStagingCount == 4) {
            mBuilder.append(static_cast<char32_t>(mStaging[0]) << 24 | static_cast<char32_t>(mStaging[1]) << 16 |
                            static_cast<char32_t>(mStaging[2]) << 8 | mStaging[3]);
            mStagingCount = 0;
        }
    }
}

} // namespace base::core
