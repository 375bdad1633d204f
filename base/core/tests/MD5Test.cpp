/*
 * Compares MD5 digests with known values and checks that they do not depend on how the input is
 * cut up. Each text is hashed whole and in pieces of 1, 7 and 64 bytes, through any number of
 * update calls and one finish. The digest is then turned into lowercase hex for the comparison.
 */
#include "base/core/MD5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace base::core {
namespace {

// Taking the array by reference keeps its size, which the loop needs.
std::string hex(const std::uint8_t (&digest)[MD5::DIGEST_SIZE])
{
    std::string text;
    for (const std::uint8_t byte : digest) {
        // Two digits and the terminating zero; %02x keeps the leading zero of a small byte, so
        // 0x0c gives "0c" and not "c".
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

/// Hashes the text in pieces of the given size (0: all at once).
std::string md5Of(const std::string& text, std::size_t pieceSize = 0)
{
    MD5 md5;
    // One more than the text's length covers it in a single step and is never 0, not even for an
    // empty text.
    const std::size_t step = pieceSize == 0 ? text.size() + 1 : pieceSize;
    for (std::size_t offset = 0; offset < text.size(); offset += step) {
        // The last piece may be shorter: 80 bytes in pieces of 64 give 64 and then 16. An empty
        // text gets no update at all, so finish alone has to produce its digest.
        md5.update(text.data() + offset, std::min(step, text.size() - offset));
    }
    std::uint8_t digest[MD5::DIGEST_SIZE];
    md5.finish(digest);
    return hex(digest);
}

struct DigestCase {
    std::string text;
    const char* digest;
};

class MD5DigestTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(MD5DigestTest, MatchesTheReferenceDigestWhateverThePieces)
{
    const DigestCase& digestCase = GetParam();
    for (const std::size_t pieceSize : {0, 1, 7, 64}) {
        EXPECT_EQ(md5Of(digestCase.text, pieceSize), digestCase.digest) << "pieces of " << pieceSize;
    }
}

// The test suite of RFC 1321, then lengths around the padding boundaries (55 and 56 bytes fit one padded
// block or need two; 64 and 120 bytes fill blocks exactly).
INSTANTIATE_TEST_SUITE_P(
    Texts, MD5DigestTest,
    ::testing::Values(
        DigestCase{"", "d41d8cd98f00b204e9800998ecf8427e"}, DigestCase{"a", "0cc175b9c0f1b6a831c399e269772661"},
        DigestCase{"abc", "900150983cd24fb0d6963f7d28e17f72"},
        DigestCase{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        DigestCase{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        DigestCase{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                   "d174ab98d277d9f5a5611c2c9f419d9f"},
        DigestCase{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                   "57edf4a22be3c955ac49da2e2107b67a"},
        DigestCase{std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        DigestCase{std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        DigestCase{std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
        DigestCase{std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        DigestCase{std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
        DigestCase{std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"}));

} // namespace
} // namespace base::core
