/*
 * Checks escapeString against exact quoted texts and then against JSONScanner, which must read the
 * quoted form back to the same characters. Texts are built and compared as raw character units, so
 * that a lone surrogate can take part, and both settings of escapeNonLatin1 are covered.
 */
#include "base/json_scanner/EscapeString.h"

#include "base/core/StringInputStream.h"
#include "base/core/tests/TextSupport.h"
#include "base/json_scanner/JSONScanner.h"

#include <gtest/gtest.h>

namespace base::json_scanner {
namespace {

using core::tests::fromUnits;
using core::tests::units;

TEST(EscapeStringTest, QuotesAndEscapes)
{
    const struct {
        std::u32string text;
        bool escapeNonLatin1;
        std::u32string quoted;
    } cases[] = {
        {U"a\"b\t\u0101", true, U"\"a\\\"b\\t\\u0101\""},
        {U"a\"b\t\u0101", false, U"\"a\\\"b\\t\u0101\""},
        {U"", true, U"\"\""},
        {U"\b\t\n\f\r\"\\/", true, U"\"\\b\\t\\n\\f\\r\\\"\\\\/\""},
        // Other control characters and Latin-1 stay as they are; only U+0100..U+FFFF become \u escapes.
        {U"\x01\x1f\x7f\u0080\u00ff", true, U"\"\x01\x1f\x7f\u0080\u00ff\""},
        {U"\u0100\u20ac\uffff", true, U"\"\\u0100\\u20ac\\uffff\""},
        {U"\U0001F600", true, U"\"\U0001F600\""},
    };
    // The trace names the unquoted text, since the failing comparison alone would show only the
    // quoted forms.
    for (const auto& [text, escapeNonLatin1, quoted] : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(units(escapeString(fromUnits(text), escapeNonLatin1)), quoted);
    }
}

TEST(EscapeStringTest, ScannerReadsTheSameCharactersBack)
{
    const core::String text = fromUnits(U"x\"\\/\b\f\n\r\t\x01\u00e9\u0101\xD800\uffff\U0001F600 ");
    for (const bool escapeNonLatin1 : {false, true}) {
        SCOPED_TRACE(escapeNonLatin1);
        JSONScanner scanner(core::makeSmart<core::StringInputStream>(escapeString(text, escapeNonLatin1)));
        // The cast to a reference throws std::bad_cast for a token of another kind. The scanner
        // keeps the token alive after the temporary pointer is gone.
        const auto& token = dynamic_cast<const JSONScanner::StringLiteralToken&>(*scanner.getToken());
        EXPECT_EQ(units(token.getValue()), units(text));
    }
}

} // namespace
} // namespace base::json_scanner
