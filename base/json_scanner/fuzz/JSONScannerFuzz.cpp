// Fuzzes JSONScanner with arbitrary bytes in one of four encodings, driven through a script of nextToken, mark,
// reset and unmark calls. An input is a control byte (bits 0-1: the encoding, UTF-8 for 0; bits 2-7: the length
// of the script), the script (one operation a byte) and the text, so a corpus file is readable: a zero byte and
// then plain UTF-8 text. Besides crashes and hangs it checks that a reset returns to the marked token, that a
// replay gives the tokens seen the first time, and that every string literal's value survives escapeString and
// a second scan.
#include "base/json_scanner/JSONScanner.h"

#include "base/core/Exception.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/StringInputStream.h"
#include "base/json_scanner/EscapeString.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

using base::core::SmartPtr;
using base::json_scanner::escapeString;
using base::json_scanner::JSONScanner;

constexpr int MAX_STEPS = 4096;

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

const base::core::TextEncoding& encodingFor(std::uint8_t control)
{
    switch (control & 3) {
    case 0:
        return base::core::TextEncoding::UTF8;
    case 1:
        return base::core::TextEncoding::LATIN1;
    case 2:
        return base::core::TextEncoding::UTF16_LE;
    default:
        return base::core::TextEncoding::UTF16_BE;
    }
}

void checkRoundTrip(const JSONScanner::Token& token, bool escapeNonLatin1)
{
    const auto* string = dynamic_cast<const JSONScanner::StringLiteralToken*>(&token);
    if (!string) {
        return;
    }
    const base::core::String& value = string->getValue();
    for (const char32_t character : value) {
        if (character == 0) {
            return;   // written as it is, a NUL ends the text when it is read back
        }
    }
    try {
        const base::core::String quoted = escapeString(value, escapeNonLatin1);
        JSONScanner again(base::core::makeSmart<base::core::StringInputStream>(quoted));
        const auto* copy = dynamic_cast<const JSONScanner::StringLiteralToken*>(again.getToken().get());
        require(copy && copy->getValue() == value);
    } catch (const base::core::Exception&) {
        std::abort();   // what escapeString writes must always scan
    }
}

/// Follows the scanner through the script, keeping its own record of the tokens since the first mark.
class Driver {
public:
    explicit Driver(JSONScanner& scanner) : mScanner(scanner) {}

    void step(std::uint8_t operation)
    {
        switch (operation % 4) {
        case 0:
            next();
            break;
        case 1:
            mark();
            break;
        case 2:
            finishMark(true);
            break;
        default:
            finishMark(false);
            break;
        }
    }

private:
    void next()
    {
        mScanner.nextToken();
        const SmartPtr<JSONScanner::Token> token = mScanner.getToken();
        const bool end = dynamic_cast<JSONScanner::EOSToken*>(token.get()) != nullptr;
        if (mIndex + 1 < mSeen.size()) {
            require(token == mSeen[++mIndex]);   // a replay hands out the very same tokens
        } else if (!end && mMarks.empty()) {
            mSeen.clear();
            mIndex = 0;
        } else if (!end) {
            mSeen.push_back(token);
            ++mIndex;
        }
        mEscapeNonLatin1 = !mEscapeNonLatin1;
        checkRoundTrip(*token, mEscapeNonLatin1);
    }

    void mark()
    {
        if (mSeen.empty()) {
            mSeen.push_back(mScanner.getToken());
            mIndex = 0;
        }
        mMarks.push_back(mIndex);
        mScanner.mark();
        require(mScanner.isMarked());
    }

    void finishMark(bool reset)
    {
        if (mMarks.empty()) {
            return;
        }
        if (reset) {
            mIndex = mMarks.back();
            mScanner.reset();
            require(mScanner.getToken() == mSeen[mIndex]);
        } else {
            mScanner.unmark();
        }
        mMarks.pop_back();
        require(mScanner.isMarked() == !mMarks.empty());
        if (!reset && mMarks.empty() && mIndex + 1 >= mSeen.size()) {
            mSeen.clear();
            mIndex = 0;
        }
    }

    JSONScanner& mScanner;
    std::vector<SmartPtr<JSONScanner::Token>> mSeen;
    std::vector<std::size_t> mMarks;
    std::size_t mIndex = 0;
    bool mEscapeNonLatin1 = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const base::core::TextEncoding& encoding = encodingFor(data[0]);
    const std::size_t scriptLength = std::min<std::size_t>(data[0] >> 2, size - 1);
    const std::vector<std::uint8_t> script(data + 1, data + 1 + scriptLength);
    const std::vector<std::uint8_t> text(data + 1 + scriptLength, data + size);
    try {
        JSONScanner scanner(base::core::makeSmart<base::core::MemoryInputStream>(text.data(), text.size(), &encoding));
        Driver driver(scanner);
        for (int step = 0; step < MAX_STEPS; ++step) {
            // Without a script, or once it is used up, the text is simply read to its end.
            const std::size_t index = static_cast<std::size_t>(step);
            if (index >= script.size() && dynamic_cast<JSONScanner::EOSToken*>(scanner.getToken().get())) {
                break;
            }
            driver.step(index < script.size() ? script[index] : 0);
        }
    } catch (const base::core::Exception&) {
        // Malformed text, an escape that is no number, bytes the encoding rejects: all reported, none fatal.
    }
    return 0;
}
