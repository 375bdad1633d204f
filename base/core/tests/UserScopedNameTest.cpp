/*
 * Pins the names that System::makeUserScopedName builds for a given USER, both as exact strings
 * and by their general shape.
 */
#include "base/core/System.h"

#include "base/core/String.h"
#include "base/core/tests/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <string>

namespace base::core {
namespace {

using tests::ScopedEnvironmentVariable;

TEST(UserScopedNameTest, HashesUserDashName)
{
    {
        // The block ends this override before the next one starts, so the two never nest.
        ScopedEnvironmentVariable user("USER", "alice");
        EXPECT_EQ(System::makeUserScopedName("x"), "xAbb24VbnLXXw+DUKN9FHw==");
    }
    ScopedEnvironmentVariable user("USER", nullptr);
    EXPECT_EQ(System::makeUserScopedName("x"), "0lwYbj8wlqn-SpGPezFB1A==");
}

TEST(UserScopedNameTest, DiffersBetweenUsersAndHasTheFixedShape)
{
    std::string aliceName;
    {
        ScopedEnvironmentVariable user("USER", "alice");
        aliceName = System::makeUserScopedName(String(u"gr\u00fc\u00dfe/1"));
    }
    ScopedEnvironmentVariable user("USER", "bob");
    const std::string bobName = System::makeUserScopedName(String(u"gr\u00fc\u00dfe/1"));
    EXPECT_NE(aliceName, bobName);
    for (const std::string& name : {aliceName, bobName}) {
        // Sixteen bytes in base64 take 22 characters and two of padding. The input holds a slash,
        // and so does the usual base64 alphabet, but the result must not.
        EXPECT_EQ(name.size(), 24u);
        EXPECT_EQ(name.substr(22), "==");
        EXPECT_EQ(name.find('/'), std::string::npos);
    }
}

} // namespace
} // namespace base::core
