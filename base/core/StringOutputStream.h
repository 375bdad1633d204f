// base/core/StringOutputStream.h — collects characters into a String. Text is appended as characters,
// whatever encoding it is printed with; bytes are taken four at a time as a big-endian 32-bit character, and
// an incomplete group waits for the rest. Used by one thread at a time.
#pragma once

#include "base/core/OutputStream.h"
#include "base/core/String.h"

namespace base::core {

class StringOutputStream final : public OutputStream {
public:
    /// Little-endian UTF-32 encoding, big-endian mode.
    StringOutputStream() noexcept;

    using OutputStream::print;
    using OutputStream::printChar;

    void print(const String& text, const TextEncoding& encoding) override;
    void print(const StringBuilder& text, const TextEncoding& encoding) override;
    void print(const char* utf8, const TextEncoding& encoding) override;
    void printChar(char32_t character, const TextEncoding& encoding) override;

    /// The characters collected so far.
    String toString() const override;

protected:
    void writeRaw(const void* data, std::size_t length) override;

private:
    StringBuilder mBuilder;
    std::uint8_t mStaging[4] = {};
    int mStagingCount = 0;
};

} // namespace base::core
