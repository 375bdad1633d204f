/*
 * Tests the array functions for exponential, logarithms, cube root, sine, tangent and double
 * cosine, both through the public ipps calls and through the AVX2 and scalar function tables. The
 * public calls are checked for accuracy, edge values, refused arguments and writes past the given
 * length. The two tables are compared bit by bit, because results must not depend on the
 * processor. hasAvx2 decides whether the AVX2 table may run; without it the scalar table is tested
 * alone or the comparison is skipped. Generator functions supply the argument ranges, and some
 * serve more than one test.
 */
#include "platform/ipp/IppMath.h"

#include "platform/ipp/IppCore.h"
#include "platform/ipp/internal/MathUnits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Marks slots behind an output that a call must leave alone.
constexpr float CANARY = -321.0f;

TEST(IppMathTest, cubeRootsOfEveryLengthWriteExactlyThatMany)
{
    // An AVX2 register holds eight floats, so lengths 1 to 19 cover every remainder from 0 to 7,
    // with and without full registers before it.
    for (int length = 1; length <= 19; ++length) {
        std::vector<float> source(static_cast<std::size_t>(length));
        for (int i = 0; i < length; ++i) {
            const float sign = i % 2 != 0 ? -1.0f : 1.0f;
            // Cubes of whole numbers up to 19³ = 6859 are exact in float, so the roots can be
            // compared exactly: index 1 holds −8 and must give −2.
            source[static_cast<std::size_t>(i)] = static_cast<float>((i + 1) * (i + 1) * (i + 1)) * sign;
        }
        // Eight extra slots are one full register, so even a whole-register store for a short tail
        // shows up.
        std::vector<float> destination(source.size() + 8, CANARY);
        ASSERT_EQ(ippsCubrt_32f(source.data(), destination.data(), length), ippStsNoErr);
        for (int i = 0; i < length; ++i) {
            EXPECT_EQ(destination[static_cast<std::size_t>(i)], static_cast<float>(i + 1) * (i % 2 ? -1.0f : 1.0f))
                << "length " << length << ", index " << i;
        }
        for (std::size_t i = source.size(); i < destination.size(); ++i) {
            EXPECT_EQ(destination[i], CANARY) << "length " << length << ", index " << i;
        }
    }
}

TEST(IppMathTest, cubeRootsInPlaceKeepTheEdgesAndRefuseBadArguments)
{
    std::vector<float> values = {2.0f, 0.5f, -0.0f, INFINITY, std::nanf(""), 1.0e-40f};
    ASSERT_EQ(ippsCubrt_32f(values.data(), values.data(), static_cast<int>(values.size())), ippStsNoErr);
    // The roots of 2 and 0.5 are fixed to the bit, so a change in the last place fails the test.
    // The bits are also needed for −0, which compares equal to +0 as a float.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(values[0]), 0x3FA14518u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(values[1]), 0x3F4B2FF5u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(values[2]), 0x80000000u);
    EXPECT_EQ(values[3], INFINITY);
    EXPECT_TRUE(std::isnan(values[4]));
    // The reference takes the root of the stored float, since a subnormal has few bits and
    // 1.0e-40f differs noticeably from the decimal value. The root itself, about 4.6e-14, is a
    // normal float.
    const double subnormalRoot = std::cbrt(static_cast<double>(1.0e-40f));
    EXPECT_NEAR(values[5], subnormalRoot, 1.5e-7 * subnormalRoot);

    float value = 8.0f;
    EXPECT_EQ(ippsCubrt_32f(nullptr, &value, 1), ippStsNullPtrErr);
    EXPECT_EQ(ippsCubrt_32f(&value, nullptr, 1), ippStsNullPtrErr);
    EXPECT_EQ(ippsCubrt_32f(&value, &value, 0), ippStsSizeErr);
    EXPECT_EQ(ippsCubrt_32f(&value, &value, -3), ippStsSizeErr);
    EXPECT_EQ(value, 8.0f);
}

} // namespace

namespace {

using ipp::internal::AVX2_MATH;
using ipp::internal::SCALAR_MATH;

bool hasAvx2()
{
    // features starts at 0, so a query that writes nothing counts as no AVX2. Both bits must be
    // set: the processor needs the instructions and the operating system must save the wide
    // registers.
    Ipp64u features = 0;
    ippGetCpuFeatures(&features, nullptr);
    return (features & (ippCPUID_AVX2 | ippAVX_ENABLEDBYOS)) == (ippCPUID_AVX2 | ippAVX_ENABLEDBYOS);
}

// A dense grid over the range where the result is a normal float, plus its ends.
std::vector<float> exponentArguments()
{
    std::vector<float> arguments;
    // e^−87 ≈ 1.6e-38 lies just above the smallest normal float and e^88 ≈ 1.7e38 below the
    // largest, so a relative error makes sense over the whole range.
    for (float x = -87.0f; x <= 88.0f; x += 0.001373f) {
        arguments.push_back(x);
    }
    // The loop adds a rounded step and may miss the upper end, so both ends are added by hand.
    // ±0.34657359 is half of ln 2, where the nearest multiple of ln 2 changes.
    for (const float x : {-87.0f, 88.0f, 0.0f, -0.0f, 1.0e-30f, 0.34657359f, -0.34657359f}) {
        arguments.push_back(x);
    }
    return arguments;
}

TEST(IppMathTest, exponentialsOfBothAccuracyLevelsAreWithin21BitsOfTheDoubleResult)
{
    using Exp = IppStatus (*)(const Ipp32f*, Ipp32f*, int);
    const std::vector<float> arguments = exponentArguments();
    for (const Exp exp : {Exp{ippsExp_32f_A21}, Exp{ippsExp_32f_A11}}) {
        // The call works in place on a copy, since the untouched arguments are needed for the
        // reference below.
        std::vector<float> values = arguments;
        ASSERT_EQ(exp(values.data(), values.data(), static_cast<int>(values.size())), ippStsNoErr);
        double worst = 0.0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const double expected = std::exp(static_cast<double>(arguments[i]));
            worst = std::max(worst, std::abs(values[i] - expected) / expected);
        }
        // Both accuracy levels are held to the same bound, 2^−21 ≈ 4.8e-7.
        EXPECT_LT(worst, std::ldexp(1.0, -21));
    }
}

TEST(IppMathTest, exponentialsKeepTheirEdgesRefuseBadArgumentsAndWriteOnlyTheirLength)
{
    // 88.8 lies just above ln of the largest float, about 88.72, so its result overflows to
    // infinity. At −110 the result is below half the smallest subnormal and becomes 0. e^−95 ≈
    // 5.5e-42 is still a subnormal, whose coarse spacing is why its tolerance is 1e-3. With nine
    // values the last one falls outside a full register of eight.
    const std::vector<float> source = {INFINITY, -INFINITY, 89.0f, 88.8f, -110.0f, std::nanf(""), -95.0f, 1.0f, 2.0f};
    std::vector<float> values(source.size() + 4, CANARY);
    ASSERT_EQ(ippsExp_32f_A21(source.data(), values.data(), static_cast<int>(source.size())), ippStsNoErr);
    EXPECT_EQ(values[0], INFINITY);
    EXPECT_EQ(values[1], 0.0f);
    EXPECT_EQ(values[2], INFINITY);
    EXPECT_EQ(values[3], INFINITY);
    EXPECT_EQ(values[4], 0.0f);
    EXPECT_TRUE(std::isnan(values[5]));
    // Subnormal results are rounded gradually.
    EXPECT_NEAR(values[6], std::exp(-95.0), 1.0e-3 * std::exp(-95.0));
    EXPECT_NEAR(values[8], std::exp(2.0), 1.0e-6 * std::exp(2.0));
    for (std::size_t i = source.size(); i < values.size(); ++i) {
        EXPECT_EQ(values[i], CANARY) << i;
    }

    float value = 1.0f;
    EXPECT_EQ(ippsExp_32f_A21(nullptr, &value, 1), ippStsNullPtrErr);
    EXPECT_EQ(ippsExp_32f_A11(&value, nullptr, 1), ippStsNullPtrErr);
    EXPECT_EQ(ippsExp_32f_A11(&value, &value, 0), ippStsSizeErr);
    EXPECT_EQ(value, 1.0f);
}

// Every 211th float of the filters' prewarp range and all of the last 2^16 below its end, in place.
TEST(IppMathTest, tangentsAreWithin21BitsOfTheDoubleResultAndNaNForNaNAndInfinities)
{
    // LIMIT lies a little below π/2, where the tangent has grown to about 64.
    constexpr float LIMIT = 1.5550884f;
    std::vector<float> arguments;
    const auto limitBits = std::bit_cast<std::uint32_t>(LIMIT);
    // Nonnegative floats sort like their bit patterns, so counting the bits up walks from 0
    // through the subnormals to LIMIT. That gives about five million arguments of each sign, and
    // the step of 1 tests each float where the tangent is steepest.
    for (std::uint32_t bits = 0; bits <= limitBits; bits += bits + 65536 > limitBits ? 1 : 211) {
        arguments.push_back(std::bit_cast<float>(bits));
        arguments.push_back(-std::bit_cast<float>(bits));
    }
    // These leave the first quadrant or sit on its borders. In the reduction of Tan.h 3.0 gives j
    // = 3, raised to 4, so z = 3 − π ≈ −0.14 in quadrant 0; 0.7853982 gives j = 1, raised to 2,
    // and takes the −1/tan branch.
    for (const float x : {3.0f, -3.0f, 10.0f, 100.0f, -1000.0f, 0.7853982f, 2.3561945f}) {
        arguments.push_back(x);
    }
    std::vector<float> values = arguments;
    ASSERT_EQ(ippsTan_32f_A11(values.data(), values.data(), static_cast<int>(values.size())), ippStsNoErr);
    double worst = 0.0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double expected = std::tan(static_cast<double>(arguments[i]));
        // A zero tangent has no relative error. The float comparison accepts either sign of zero,
        // which −0 needs, as Tan.h returns +0 for it.
        if (expected != 0.0) {
            worst = std::max(worst, std::abs(values[i] - expected) / std::abs(expected));
        } else {
            EXPECT_EQ(values[i], 0.0f);
        }
    }
    EXPECT_LT(worst, std::ldexp(1.0, -21));

    // A length of 3 ends before the marker, so an in-place store of a full register would
    // overwrite it.
    std::vector<float> special = {std::nanf(""), INFINITY, -INFINITY, CANARY};
    ASSERT_EQ(ippsTan_32f_A11(special.data(), special.data(), 3), ippStsNoErr);
    EXPECT_TRUE(std::isnan(special[0]));
    EXPECT_TRUE(std::isnan(special[1]));
    EXPECT_TRUE(std::isnan(special[2]));
    EXPECT_EQ(special[3], CANARY);
    EXPECT_EQ(ippsTan_32f_A11(nullptr, special.data(), 1), ippStsNullPtrErr);
    EXPECT_EQ(ippsTan_32f_A11(special.data(), special.data(), 0), ippStsSizeErr);
}

// Both builds of every array function give the same bits, on ordinary and special values of every length.
TEST(IppMathTest, avx2AndScalarBuildsGiveTheSameBits)
{
    if (!hasAvx2()) {
        GTEST_SKIP() << "this processor has no AVX2";
    }
    std::vector<float> source = exponentArguments();
    for (const float special : {0.0f, -0.0f, INFINITY, -INFINITY, std::nanf(""), 1.0e-40f, -1.0e-40f, 100.0f,
                                -100.0f, -150.0f, 3.4e38f}) {
        source.push_back(special);
    }
    // Bits are compared instead of floats, so +0 and −0 count as different and two NaNs can count
    // as equal.
    const auto bitsOf = [](const std::vector<float>& values) {
        std::vector<std::uint32_t> bits;
        for (const float value : values) {
            // Any NaN as one NaN: which one an instruction passes on follows the operand order.
            bits.push_back(std::isnan(value) ? 0x7FC00000u : std::bit_cast<std::uint32_t>(value));
        }
        return bits;
    };
    using Function = ipp::internal::ArrayFunction ipp::internal::MathUnit::*;
    // Pointers to members let one loop pick the same function from both tables. Sines and cosines
    // have comparisons of their own further down.
    for (const Function function : {&ipp::internal::MathUnit::exps, &ipp::internal::MathUnit::cubeRoots,
                                    &ipp::internal::MathUnit::logs, &ipp::internal::MathUnit::log10s,
                                    &ipp::internal::MathUnit::tangents}) {
        // 13 is one register of eight floats and a tail of five, which exercises the tail apart
        // from the long run.
        for (const std::size_t length : {source.size(), std::size_t{13}}) {
            std::vector<float> avx2(length);
            std::vector<float> scalar(length);
            (AVX2_MATH.*function)(source.data(), avx2.data(), length);
            (SCALAR_MATH.*function)(source.data(), scalar.data(), length);
            EXPECT_EQ(bitsOf(avx2), bitsOf(scalar)) << "length " << length;
        }
    }
}

} // namespace

namespace {

using ipp::internal::MathUnit;

// Positive arguments from the smallest subnormal to the largest float, a few per octave, and a dense run around 1
// where a logarithm is smallest.
std::vector<float> positiveArguments()
{
    std::vector<float> arguments;
    // x runs in double because the factor would be lost in float: the smallest subnormal times
    // 1.0371 rounds back to itself, and the loop would never end. The factor gives about 19
    // arguments per octave.
    for (double x = 1.0e-45; x < 3.0e38; x *= 1.0371) {
        arguments.push_back(static_cast<float>(x));
    }
    for (float x = 0.9f; x < 1.1f; x += 1.0e-4f) {
        arguments.push_back(x);
    }
    // 1.0000001 and 0.99999994 are the floats next to 1, where a logarithm is almost 0 and
    // cancellation would hurt its relative error most. The two values near 0.7071 are neighbouring
    // floats close to √½.
    for (const float x : {1.0f, 0.5f, 2.0f, 10.0f, 0.1f, 0.70710677f, 0.70710671f, 1.0000001f, 0.99999994f}) {
        arguments.push_back(x);
    }
    return arguments;
}

std::vector<float> cubeRootArguments()
{
    std::vector<float> arguments = positiveArguments();
    // The count is taken before the loop because the vector grows inside it; a test against size()
    // would never end.
    const std::size_t count = arguments.size();
    for (std::size_t i = 0; i < count; ++i) {
        arguments.push_back(-arguments[i]);
    }
    return arguments;
}

// One row of the accuracy test. The member pointer is bound to a table only when the test runs, so
// the same row serves both builds, and arguments is a function so that the vectors are built only
// when needed.
struct VectorFunction {
    const char* name;
    ipp::internal::ArrayFunction MathUnit::*function;
    double (*reference)(double);
    std::vector<float> (*arguments)();
};

// The lambdas pick the double overload of the standard functions and convert to plain function
// pointers, as they capture nothing.
const VectorFunction VECTOR_FUNCTIONS[] = {
    {"exp", &MathUnit::exps, [](double x) { return std::exp(x); }, exponentArguments},
    {"cube root", &MathUnit::cubeRoots, [](double x) { return std::cbrt(x); }, cubeRootArguments},
    {"ln", &MathUnit::logs, [](double x) { return std::log(x); }, positiveArguments},
    {"log10", &MathUnit::log10s, [](double x) { return std::log10(x); }, positiveArguments},
};

// Every function on both builds, run in pieces of each length over its range, stays within 2^−21 of the double
// result (exactly 0 where that is 0).
TEST(IppMathTest, vectorFunctionsOfEveryBuildAndLengthAreWithin21Bits)
{
    std::vector<const MathUnit*> units = {&SCALAR_MATH};
    if (hasAvx2()) {
        units.push_back(&AVX2_MATH);
    }
    for (const VectorFunction& tested : VECTOR_FUNCTIONS) {
        const std::vector<float> arguments = tested.arguments();
        for (const MathUnit* unit : units) {
            // One below, equal to and one above the eight lanes of a register, besides single
            // values and a long run. With length 7 no piece fills a register, with 8 each full
            // piece does.
            for (const std::size_t length : {1, 7, 8, 9, 1024}) {
                std::vector<float> values(arguments.size());
                for (std::size_t at = 0; at < arguments.size(); at += length) {
                    // The last piece may be shorter, so the call stays within both vectors.
                    const std::size_t count = std::min(length, arguments.size() - at);
                    (unit->*tested.function)(arguments.data() + at, values.data() + at, count);
                }
                double worst = 0.0;
                float worstArgument = 0.0f;
                for (std::size_t i = 0; i < values.size(); ++i) {
                    const double expected = tested.reference(static_cast<double>(arguments[i]));
                    // ln 1 and log10 1 are 0, where a division by the expected value is
                    // impossible, so the size of the result itself is the error there.
                    const double error = expected == 0.0 ? std::abs(static_cast<double>(values[i]))
                                                         : std::abs((values[i] - expected) / expected);
                    if (!(error <= worst)) {
                        worst = error;
                        worstArgument = arguments[i];
                    }
                }
                EXPECT_LT(worst, std::ldexp(1.0, -21)) << tested.name << (unit == &AVX2_MATH ? " avx2" : " scalar")
                                                       << ", length " << length << ", at " << worstArgument;
            }
        }
    }
}

TEST(IppMathTest, logarithmsKeepTheirEdgesAndRefuseBadArguments)
{
    // Both zeros must give −∞, and the entries at indexes 3 to 5, which are −1, −∞ and NaN, must
    // give NaN.
    const std::vector<float> source = {0.0f, -0.0f, INFINITY, -1.0f, -INFINITY, std::nanf(""), 1.0f, 1.0e-45f};
    using Log = IppStatus (*)(const Ipp32f*, Ipp32f*, int);
    for (const Log log : {Log{ippsLn_32f_A21}, Log{ippsLog10_32f_A21}}) {
        std::vector<float> values(source.size() + 2, CANARY);
        ASSERT_EQ(log(source.data(), values.data(), static_cast<int>(source.size())), ippStsNoErr);
        EXPECT_EQ(values[0], -INFINITY);
        EXPECT_EQ(values[1], -INFINITY);
        EXPECT_EQ(values[2], INFINITY);
        for (std::size_t i = 3; i < 6; ++i) {
            EXPECT_TRUE(std::isnan(values[i])) << i;
        }
        EXPECT_EQ(values[6], 0.0f);
        // 1.0e-45f is stored as the smallest subnormal, about 1.4e-45. Its ln is about −103 and
        // its log10 about −44.9, so one bound serves both functions.
        EXPECT_LT(values[7], -40.0f);
        EXPECT_EQ(values[8], CANARY);

        float value = 10.0f;
        EXPECT_EQ(log(nullptr, &value, 1), ippStsNullPtrErr);
        EXPECT_EQ(log(&value, nullptr, 1), ippStsNullPtrErr);
        EXPECT_EQ(log(&value, &value, 0), ippStsSizeErr);
        EXPECT_EQ(value, 10.0f);
    }
}

} // namespace

namespace {

TEST(IppMathTest, cosinesOfDoublesAreWithin1e12OfTheLongDoubleCosineAndWriteOnlyTheirLength)
{
    // The groove's arguments: 2π × cycles since the time signature's start, over hours of music, and far
    // beyond the reduction's range.
    std::vector<double> source;
    for (int i = 0; i < 1000; ++i) {
        source.push_back(-50.0 + i * 0.123456789);
        // Each step adds 1000.25 cycles, so the quarter cycle moves the argument through all
        // quadrants. For i = 1 it is 2π × 1000.25 + 0.5, whose cosine is −sin 0.5 ≈ −0.479.
        source.push_back(2.0 * 3.141592653589793 * (i * 1000.25) + 0.5);
        source.push_back(-1.0e8 - i * 12345.678);
    }
    std::vector<double> destination(source.size() + 4, -321.0);
    ASSERT_EQ(ippsCos_64f_A53(source.data(), destination.data(), static_cast<int>(source.size())), ippStsNoErr);
    for (std::size_t i = 0; i < source.size(); ++i) {
        // The reference takes the same double widened without loss, so only the cosine's own error
        // is measured. The bound is absolute because a cosine may be close to 0.
        EXPECT_NEAR(destination[i], static_cast<double>(std::cos(static_cast<long double>(source[i]))), 1e-12) << source[i];
    }
    EXPECT_EQ(destination[source.size()], -321.0);
    // front() * 0.0 adds only a zero, so the sum is NaN only through the lambda's result. out
    // starts at 0, so a call that wrote nothing would fail here.
    EXPECT_TRUE(std::isnan(destination.front() * 0.0 + [] {
        double nan = std::nan("");
        double out = 0.0;
        ippsCos_64f_A53(&nan, &out, 1);
        return out;
    }()));
    double value = 1.0;
    EXPECT_EQ(ippsCos_64f_A53(nullptr, &value, 1), ippStsNullPtrErr);
    EXPECT_EQ(ippsCos_64f_A53(&value, nullptr, 1), ippStsNullPtrErr);
    EXPECT_EQ(ippsCos_64f_A53(&value, &value, 0), ippStsSizeErr);
    EXPECT_EQ(value, 1.0);
}

} // namespace

namespace {

TEST(IppMathTest, avx2AndScalarDoubleCosinesGiveTheSameBits)
{
    if (!hasAvx2()) {
        GTEST_SKIP() << "this processor has no AVX2";
    }
    std::vector<double> source;
    for (int i = -4000; i < 4000; ++i) {
        // Multiples of π/4 with a slowly growing offset: arguments near i = 0 lie close to the
        // borders between octants and drift away from them with larger i.
        source.push_back(i * 0.785398163397448 + i * 1e-3);
        // Reaches about ±1.26e8, past the 2^26 = 67108864 listed below, which |i| = 2137 already
        // exceeds.
        source.push_back(i * 31415.9265);
    }
    for (const double special : {0.0, -0.0, double{INFINITY}, -double{INFINITY}, std::nan(""), 67108864.0, 67108865.0, 1e300}) {
        source.push_back(special);
    }
    // An AVX2 register holds four doubles, so 13 leaves a tail of one after three registers.
    for (const std::size_t length : {source.size(), std::size_t{13}}) {
        std::vector<double> avx2(length);
        std::vector<double> scalar(length);
        ipp::internal::AVX2_MATH.cosines(source.data(), avx2.data(), length);
        ipp::internal::SCALAR_MATH.cosines(source.data(), scalar.data(), length);
        for (std::size_t i = 0; i < length; ++i) {
            // NaNs need only match as NaNs, since their bits may differ between instructions;
            // other results must agree in every bit, including the sign of zero.
            if (std::isnan(scalar[i])) {
                EXPECT_TRUE(std::isnan(avx2[i])) << source[i];
            } else {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(avx2[i]), std::bit_cast<std::uint64_t>(scalar[i])) << source[i];
            }
        }
    }
}

} // namespace

namespace {

// 10^7 arguments over [−10^4, 10^4], with −0, the zeros of the sine near its ends and its peaks.
std::vector<float> sineArguments()
{
    std::vector<float> arguments;
    constexpr int COUNT = 10'000'000;
    for (int i = 0; i < COUNT; ++i) {
        // The product 2.0e4 * i is a double, so it cannot overflow an int, and dividing by COUNT −
        // 1 makes the last argument exactly 10^4. The spacing is about 0.002.
        arguments.push_back(static_cast<float>(-1.0e4 + 2.0e4 * i / (COUNT - 1)));
    }
    // 3.1415927f lies about 8.7e-8 above π. In Sin.h it gives k = 2 and a tiny z, and quadrant 2
    // negates it, so the result is about −8.7e-8. 1.5707964f gives k = 1 and takes the cosine
    // branch, close to 1.
    for (const float x : {0.0f, -0.0f, 1.0e-30f, 3.1415927f, -3.1415927f, 1.5707964f, 9999.778f, 31.415926f}) {
        arguments.push_back(x);
    }
    return arguments;
}

// Relative error against the long double sine, absolute where the sine is smaller than 1.
double sineError(float x, float value)
{
    const long double expected = std::sin(static_cast<long double>(x));
    // A sine never exceeds 1 in size, so the divisor is 1 and this is the absolute error.
    return static_cast<double>(std::abs(value - expected) / std::max(std::abs(expected), 1.0L));
}

TEST(IppMathTest, sinesOfBothBuildsAreWithin21BitsAndGiveTheSameBits)
{
    const std::vector<float> arguments = sineArguments();
    std::vector<float> values(arguments.size());
    ASSERT_EQ(ippsSin_32f_A21(arguments.data(), values.data(), static_cast<int>(values.size())), ippStsNoErr);
    double worst = 0.0;
    double worstRelative = 0.0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        worst = std::max(worst, sineError(arguments[i], values[i]));
        const long double expected = std::sin(static_cast<long double>(arguments[i]));
        // Close to a zero of the sine a tiny absolute error becomes a large relative one, so the
        // relative bound applies only from 1e-3 upwards; the absolute bound covers the rest.
        if (std::abs(expected) >= 1.0e-3L) {
            worstRelative = std::max(worstRelative,
                                     static_cast<double>(std::abs((values[i] - expected) / expected)));
        }
    }
    EXPECT_LT(worst, std::ldexp(1.0, -21));
    EXPECT_LT(worstRelative, std::ldexp(1.0, -21));

    // The skip comes after the accuracy checks, so these run on processors without AVX2 too.
    if (!hasAvx2()) {
        GTEST_SKIP() << "this processor has no AVX2";
    }
    std::vector<float> scalar(arguments.size());
    std::vector<float> avx2(arguments.size());
    SCALAR_MATH.sines(arguments.data(), scalar.data(), scalar.size());
    AVX2_MATH.sines(arguments.data(), avx2.data(), avx2.size());
    // The arguments hold no NaN or infinity, so the raw bytes can be compared without first making
    // NaNs alike. Unlike a float comparison, this also tells −0 from +0.
    EXPECT_EQ(0, std::memcmp(scalar.data(), avx2.data(), scalar.size() * sizeof(float)));
}

TEST(IppMathTest, sinesAreNaNForNaNAndInfinitiesAndRefuseBadArguments)
{
    // The three special values fill the length exactly and are replaced in place, with the marker
    // directly behind them.
    std::vector<float> special = {std::nanf(""), INFINITY, -INFINITY, CANARY};
    ASSERT_EQ(ippsSin_32f_A21(special.data(), special.data(), 3), ippStsNoErr);
    EXPECT_TRUE(std::isnan(special[0]));
    EXPECT_TRUE(std::isnan(special[1]));
    EXPECT_TRUE(std::isnan(special[2]));
    EXPECT_EQ(special[3], CANARY);
    float value = 1.0f;
    EXPECT_EQ(ippsSin_32f_A21(nullptr, &value, 1), ippStsNullPtrErr);
    EXPECT_EQ(ippsSin_32f_A21(&value, nullptr, 1), ippStsNullPtrErr);
    EXPECT_EQ(ippsSin_32f_A21(&value, &value, 0), ippStsSizeErr);
    EXPECT_EQ(ippsSin_32f_A21(&value, &value, -2), ippStsSizeErr);
    EXPECT_EQ(value, 1.0f);
}

} // namespace
