/*
 * Checks that a counted reference to an enum constant from the test schema comes and goes without
 * deleting it, and that one release too many aborts the process.
 */
#include "orrery/core/EnumValue.h"

#include "orrery/core/tests/TestSchema.h"

#include "base/core/tests/ReportPattern.h"

#include <gtest/gtest.h>

namespace orrery::core {
namespace {

using base::core::SmartPtr;

TEST(EnumValueTest, ReleasingEveryCountedReferenceKeepsAConstant)
{
    const EnumValue& red = test_schema::SHAPE_COLOR_RED;
    const std::int32_t before = red.getRefCount();
    {
        const SmartPtr<const EnumValue> held(&red);
        EXPECT_EQ(red.getRefCount(), before + 1);
    }
    EXPECT_EQ(red.getRefCount(), before);
    // A count remains here although the test holds no pointer of its own, which is why the release
    // above could not reach zero.
    EXPECT_GE(before, 1);
}

TEST(EnumValueDeathTest, ReleasingAConstantOnceTooOftenEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(test_schema::SHAPE_COLOR_GREEN.decrementRefCount(),
                 base::core::tests::reportPattern(
                     "Abort in process ", "\nIllegal state: Never call delete on orrery::core::EnumValue.\n\n"
                                          "File: orrery/lib/cpp/core/src/main/cpp/EnumValue\nLine: 38\n\n"
                                          "(stack trace not available on this platform)"));
}

} // namespace
} // namespace orrery::core
