/*
 * Checks the boxed number and bool classes: the text they print, how they convert to other widths,
 * and what negation does to them. Tables pair objects with literal expectations, and a loop reads
 * each object through its smart pointer. Negative zero and NaN defeat ordinary equality, so they
 * are judged by text, sign or bit pattern. The bools are shared objects, so their test looks at
 * identity and reference counts as well.
 */
#include "base/core/PrimitiveValue.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <typeinfo>

namespace base::core {
namespace {

TEST(PrimitiveValueTest, TextOfNumbers)
{
    // A real whose text would read like an integer gets ".0" appended, so 3.0 gives "3.0", while
    // texts with an exponent and "inf" stay as they are. Six significant digits are kept:
    // 123456789.0 becomes "1.23457e+08".
    const struct {
        SmartPtr<Number> number;
        std::string text;
    } cases[] = {
        {new Double(0.5), "0.5"},
        {new Double(3.0), "3.0"},
        {new Double(2.0), "2.0"},
        {new Double(-0.0), "-0.0"},
        {new Double(1e-7), "1e-07"},
        {new Double(1e20), "1e+20"},
        {new Double(123456789.0), "1.23457e+08"},
        {new Double(std::numeric_limits<double>::infinity()), "inf"},
        {new Float(0.1f), "0.1"},
        {new Float(-7.0f), "-7.0"},
        {new Int8(-128), "-128"},
        {new Int16(32767), "32767"},
        {new Int32(-2147483647 - 1), "-2147483648"},
        {new Int64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
    };
    for (const auto& [number, text] : cases) {
        EXPECT_EQ(number->toString().toUtf8(), text);
    }
}

TEST(PrimitiveValueTest, IntegerWidthsTruncateAndSignExtend)
{
    // Narrowing keeps the low bits and reads the top remaining one as the sign: 0x12348765 in 16
    // bits is 0x8765, which is -30875, and in 8 bits 0x65, which is 101.
    const struct {
        SmartPtr<Integer> number;
        std::int64_t int64;
        std::int32_t int32;
        std::int16_t int16;
        std::int8_t int8;
    } cases[] = {
        {new Int64(0x100000001), 0x100000001, 1, 1, 1},
        {new Int64(0x80000000), 0x80000000, std::numeric_limits<std::int32_t>::min(), 0, 0},
        {new Int32(0x12348765), 0x12348765, 0x12348765, static_cast<std::int16_t>(0x8765), 0x65},
        {new Int16(-1), -1, -1, -1, -1},
        {new Int8(-128), -128, -128, -128, -128},
    };
    for (const auto& [number, int64, int32, int16, int8] : cases) {
        SCOPED_TRACE(number->toString().toUtf8());
        EXPECT_EQ(number->int64Value(), int64);
        EXPECT_EQ(number->int32Value(), int32);
        EXPECT_EQ(number->int16Value(), int16);
        EXPECT_EQ(number->int8Value(), int8);
        EXPECT_EQ(number->doubleValue(), static_cast<double>(int64));
    }
}

TEST(PrimitiveValueTest, NegateMakesANewObjectOfTheSameClass)
{
    // The smallest integers have no positive counterpart in their width and wrap onto themselves:
    // -128 negated is 128, which in 8 bits is -128 again.
    const struct {
        SmartPtr<Number> number;
        std::string negated;
    } cases[] = {
        {new Int8(-128), "-128"},
        {new Int16(5), "-5"},
        {new Int32(-2147483647 - 1), "-2147483648"},
        {new Int64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {new Float(0.0f), "-0.0"},
        {new Double(-2.5), "2.5"},
    };
    for (const auto& [number, negated] : cases) {
        Number* result = number->negate();
        // The result arrives without an owner, so the count has to be read before the SmartPtr
        // takes it.
        EXPECT_EQ(result->getRefCount(), 0);
        const SmartPtr<Number> held(result);
        const Number& original = *number;
        EXPECT_EQ(typeid(*result), typeid(original));
        EXPECT_EQ(result->toString().toUtf8(), negated);
    }
}

TEST(PrimitiveValueTest, NegateOfARealFlipsOnlyTheSignBit)
{
    // Both NaNs carry the payload 0x1234. A NaN does not equal itself, so the checks compare bits
    // to show that the payload survives.
    const double nan = std::bit_cast<double>(std::uint64_t{0x7ff8000000001234});
    const float nanFloat = std::bit_cast<float>(std::uint32_t{0x7fc01234});
    const SmartPtr<Number> negatedZero(Double(0.0).negate());
    const SmartPtr<Number> negatedNan(Double(nan).negate());
    const SmartPtr<Number> negatedNanFloat(Float(nanFloat).negate());

    EXPECT_TRUE(std::signbit(negatedZero->doubleValue()));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(negatedNan->doubleValue()), 0xfff8000000001234u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(negatedNanFloat->floatValue()), 0xffc01234u);
}

TEST(PrimitiveValueTest, DoubleNarrowsToTheNearestFloat)
{
    EXPECT_EQ(Double(0.1).floatValue(), 0.1f);
    // 1e300 lies beyond the largest float, about 3.4e38.
    EXPECT_EQ(Double(1e300).floatValue(), std::numeric_limits<float>::infinity());
}

TEST(PrimitiveValueTest, SharedBoolsAndTheirTexts)
{
    const struct {
        // A reference, because a copied SmartPtr would raise the count that is expected to be 1
        // below.
        const SmartPtr<BoolObject>& shared;
        bool value;
        std::string text;
    } cases[] = {{BoolObject::TRUE_OBJECT, true, "true"}, {BoolObject::FALSE_OBJECT, false, "false"}};
    for (const auto& [shared, value, text] : cases) {
        EXPECT_EQ(shared->boolValue(), value);
        EXPECT_EQ(shared->getRefCount(), 1);
        EXPECT_EQ(BoolObject::valueOf(value), shared.get());
        EXPECT_EQ(shared->toString().toUtf8(), text);
        // Equal addresses mean that both calls hand out the same characters instead of building
        // new text.
        EXPECT_EQ(shared->toString().data(), shared->toString().data());
    }
}

} // namespace
} // namespace base::core
