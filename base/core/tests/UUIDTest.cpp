/*
 * Checks that UUID turns its 36-character text into sixteen bytes, compares by value, and answers
 * other text with an InvalidUUIDException that quotes it. Most of the bad inputs are made by
 * damaging the one valid constant, so a rejection can be traced to a single fault.
 */
#include "base/core/UUID.h"

#include "base/core/Exception.h"
#include "base/core/String.h"

#include "base/core/tests/TextSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace base::core {
namespace {

constexpr const char* CANONICAL = "00112233-4455-6677-8899-AABBCCDDEEFF";

std::string invalidUuidMessage(const std::string& text)
{
    return tests::messageOf<InvalidUUIDException>([&] { UUID uuid{String(text.c_str())}; });
}

TEST(UUIDTest, ParsesDigitPairsInTextOrder)
{
    struct Case {
        const char* text;
        std::array<std::uint8_t, 16> bytes;
    };
    const Case cases[] = {
        {CANONICAL,
         {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
        {"00112233-4455-6677-8899-aabbccddeeff",
         {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
        {"12345678-9abC-DEf0-0fed-cba987654321",
         {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x0F, 0xED, 0xCB, 0xA9, 0x87, 0x65, 0x43, 0x21}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UUID(String(c.text)).getBytes(), c.bytes) << c.text;
    }

    // The braces matter: with parentheses this line would declare a function that takes a String.
    const UUID uuid{String(CANONICAL)};
    EXPECT_FALSE(uuid != UUID(String("00112233-4455-6677-8899-aabbccddeeff")));
    // Differs in the last digit only, and the next line in the first only, so the comparison has
    // to cover both ends.
    EXPECT_TRUE(uuid != UUID(String("00112233-4455-6677-8899-AABBCCDDEEFE")));
    EXPECT_TRUE(uuid != UUID(String("10112233-4455-6677-8899-AABBCCDDEEFF")));
}

TEST(UUIDTest, RejectsEverythingButTheCanonicalForm)
{
    const std::string canonical = CANONICAL;
    // From the fourth entry on, each text has the full 36 characters, so a length check alone
    // cannot reject it.
    std::vector<std::string> invalid = {
        "",
        canonical.substr(0, 35),
        canonical + "F",
        "0" + canonical.substr(0, 35),
        canonical.substr(0, 8) + "0" + canonical.substr(9),
        "00112233-4455-6677-8899_AABBCCDDEEFF",
        "001122334-455-6677-8899-AABBCCDDEEFF",
        "{0112233-4455-6677-8899-AABBCCDDEEF}",
        " 0112233-4455-6677-8899-AABBCCDDEEFF",
    };
    // Spoils each of the 32 digit positions in turn with 'g', the first letter past the
    // hexadecimal ones.
    for (std::size_t index = 0; index < canonical.size(); ++index) {
        if (canonical[index] != '-') {
            std::string text = canonical;
            text[index] = 'g';
            invalid.push_back(text);
        }
    }
    for (const std::string& text : invalid) {
        EXPECT_EQ(invalidUuidMessage(text), "Invalid UUID: " + text);
    }
}

} // namespace
} // namespace base::core
