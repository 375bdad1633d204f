/*
 * Checks encodeBase64 on fixed byte strings, whose length is passed along so that no terminator is
 * needed.
 */
#include "base/core/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace base::core {
namespace {

std::string encoded(const std::string& bytes)
{
    return encodeBase64(bytes.data(), bytes.size());
}

TEST(Base64Test, GroupsAndPadsAsRfc4648)
{
    EXPECT_EQ(encoded(""), "");
    EXPECT_EQ(encoded("f"), "Zg==");
    EXPECT_EQ(encoded("fo"), "Zm8=");
    EXPECT_EQ(encoded("foo"), "Zm9v");
    EXPECT_EQ(encoded("foob"), "Zm9vYg==");
    EXPECT_EQ(encoded("fooba"), "Zm9vYmE=");
    EXPECT_EQ(encoded("foobar"), "Zm9vYmFy");
}

TEST(Base64Test, UsesDashInPlaceOfSlash)
{
    EXPECT_EQ(encoded("\xff\xff\xff"), "----");
    // The 16 bits split into the values 62, 63 and 60: 62 stays a plus, 63 becomes the dash.
    EXPECT_EQ(encoded("\xfb\xff"), "+-8=");
}

} // namespace
} // namespace base::core
