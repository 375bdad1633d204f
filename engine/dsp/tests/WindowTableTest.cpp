/*
 * Checks the engine's window functions against a second evaluation in long double, and the stored
 * float table against the engine's own doubles. reference() takes its expected value from a closed
 * formula, a Bessel ratio or a cosine sum, so a wrong coefficient or sign in the engine shows up
 * as a difference. The other tests pin values that can be worked out by hand, arguments that have
 * no table entry, and the roots stored for negative values.
 */
#include "engine/dsp/WindowTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

namespace {

using engine::computeWindowValue;
using engine::WindowTable;

// The windows' formulas once more, in long double, written from their definitions rather than the code's.
const std::map<int, std::vector<long double>>& cosineSums()
{
    // Keyed by window number, with the coefficients as magnitudes in order of k; reference()
    // supplies the alternating signs. At the centre all terms add up, so rows that begin with 1.0
    // peak well above 1: row 23 reaches about 4.175, while row 6 gives 0.375 + 0.5 + 0.125 = 1.
    static const std::map<int, std::vector<long double>> sums = {
        {6, {0.375L, 0.5L, 0.125L}},
        {7, {0.3125L, 0.46875L, 0.1875L, 0.03125L}},
        {8, {0.40897L, 0.5L, 0.09103L}},
        {10, {0.4243801L, 0.4973406L, 0.0782793L}},
        {11, {0.338946L, 0.481973L, 0.161054L, 0.018027L}},
        {12, {0.35875L, 0.48829L, 0.14128L, 0.01168L}},
        {13, {0.355768L, 0.487396L, 0.144232L, 0.012604L}},
        {15, {0.3635819L, 0.4891775L, 0.1365995L, 0.0106411L}},
        {17, {0.26526L, 0.5L, 0.23474L}},
        {18, {0.28235L, 0.52105L, 0.19659L}},
        {19, {0.2810639L, 0.5208972L, 0.1980399L}},
        {20, {0.21706L, 0.42103L, 0.28294L, 0.07897L}},
        {21, {0.1881L, 0.36923L, 0.28702L, 0.13077L, 0.02488L}},
        {22, {0.241906L, 0.460841L, 0.255381L, 0.041872L}},
        {23, {1.0L, 1.912510941L, 1.079173272L, 0.1832630879L}},
        {24, {1.0L, 1.90796L, 1.07349L, 0.18199L}},
        {25, {1.0L, 1.93L, 1.29L, 0.388L, 0.028L}},
        {26, {0.209671L, 0.407331L, 0.281225L, 0.092669L, 0.0091036L}},
        {27, {1.0L, 1.942604L, 1.340318L, 0.440811L, 0.043097L}},
        {28, {1.0L, 1.9383379L, 1.3045202L, 0.402827L, 0.0350665L}},
        {29, {1.0L, 1.9575375L, 1.4780705L, 0.6367431L, 0.1228389L, 0.0066288L}},
        {30, {1.0L, 1.96760033L, 1.57983607L, 0.81123644L, 0.22583558L, 0.02773848L, 0.0009036L}},
        {31, {1.0L, 1.97441842L, 1.65409888L, 0.95788186L, 0.3367342L, 0.06364621L, 0.00521942L, 0.00010599L}},
        {32,
         {1.0L, 1.97928042L, 1.710288951L, 1.081629853L, 0.448734314L, 0.112376628L, 0.015122992L, 0.000871252L,
          0.000011896L}},
        {33,
         {1.0L, 1.98298997309L, 1.75556083063L, 1.19037717712L, 0.56155440797L, 0.17296769663L, 0.03233247087L,
          0.00324954578L, 0.0001380104L, 0.00000132725L}},
        {34,
         {1.0L, 1.985844164102L, 1.791176438506L, 1.282075284005L, 0.667777530266L, 0.240160796576L,
          0.056656381764L, 0.008134974479L, 0.00062454465L, 0.000019808998L, 0.000000132974L}},
    };
    return sums;
}

// Power series of the modified Bessel function of order zero. Each term is the previous one times
// (x / 2 / k) squared: for x = 2 the terms are 1, 1, 0.25, 0.0278 and so on, towards 2.2796. The
// largest argument used here is 5 pi, for which the terms vanish long before k reaches 500.
long double besselI0(long double x)
{
    long double sum = 1.0L;
    long double term = 1.0L;
    for (int k = 1; k < 500; ++k) {
        term *= (x / 2 / k) * (x / 2 / k);
        sum += term;
    }
    return sum;
}

// The windows are periodic in n: i = 0 is the start, i = n / 2 the peak, and the closing point i =
// n is not sampled. So c runs from 0 to just under 2 and z from 0 to just under 2 pi.
long double reference(int window, int i, int n)
{
    const long double pi = 3.14159265358979323846264338327950288L;
    const long double c = 2.0L * i / n;
    const long double z = 2.0L * pi * i / n;
    switch (window) {
    case 0: return 1.0L;
    case 2: return c <= 1.0L ? c : 2.0L - c;
    case 3: return 1.0L - (c - 1) * (c - 1);
    case 4: return std::pow(std::cos((z - pi) / 2), 2.0L);
    case 5: return 0.54L - 0.46L * std::cos(z);
    case 9:
    case 14:
    case 16: {
        const long double alpha = window == 9 ? 3.0L : window == 14 ? 4.0L : 5.0L;
        // The root is 0 at the frame start, giving 1 / I0(pi * alpha), and 1 at the centre, giving
        // exactly the peak of 1.
        return besselI0(pi * alpha * std::sqrt(1.0L - (c - 1) * (c - 1))) / besselI0(pi * alpha);
    }
    default: break;
    }
    const auto found = cosineSums().find(window);
    if (found == cosineSums().end()) {
        // Reached by window 1, which has neither a case nor a row and is expected to be zero
        // throughout.
        return 0.0L;
    }
    long double sum = 0.0L;
    for (std::size_t k = 0; k < found->second.size(); ++k) {
        sum += (k % 2 == 0 ? 1 : -1) * found->second[k] * std::cos(static_cast<long double>(k) * z);
    }
    return sum;
}

TEST(WindowTableTest, EveryWindowMatchesItsFormulaAndTheTableHoldsTheNearestFloats)
{
    const WindowTable& table = WindowTable::get();
    // 2 and 16 are the outermost orders with entries; the last test expects null for 1 and 17.
    for (const int order : {2, 10, 16}) {
        const int n = 1 << order;
        for (int window = 0; window < WindowTable::WINDOW_VALUES; ++window) {
            const float* plain = table.getWindow(false, window, order);
            const float* root = table.getWindow(true, window, order);
            ASSERT_NE(plain, nullptr);
            ASSERT_NE(root, nullptr);
            for (int i = 0; i < n; ++i) {
                const double value = computeWindowValue(window, i, n);
                ASSERT_NEAR(value, static_cast<double>(reference(window, i, n)), 1e-12)
                    << "window " << window << " order " << order << " i " << i;
                // Exact equality holds because the table narrows the same double. The root is
                // taken in double and narrowed afterwards; rooting the float instead could differ
                // in the last bit.
                ASSERT_EQ(plain[i], static_cast<float>(value)) << window << " " << order << " " << i;
                ASSERT_EQ(root[i], static_cast<float>(value > 0.0 ? std::sqrt(value) : 0.0))
                    << window << " " << order << " " << i;
            }
        }
    }
}

TEST(WindowTableTest, WindowsHaveTheirKnownValuesAtTheFrameStartQuarterAndCentre)
{
    constexpr int N = 1024;
    for (int i = 0; i < N; i += 37) {
        EXPECT_EQ(computeWindowValue(0, i, N), 1.0);
        EXPECT_EQ(computeWindowValue(1, i, N), 0.0);
        EXPECT_EQ(computeWindowValue(35, i, N), 0.0);
        EXPECT_EQ(computeWindowValue(-1, i, N), 0.0);
    }
    EXPECT_NEAR(computeWindowValue(4, 0, N), 0.0, 1e-15);
    EXPECT_NEAR(computeWindowValue(4, N / 2, N), 1.0, 1e-15);
    EXPECT_NEAR(computeWindowValue(2, N / 4, N), 0.5, 1e-15);
    EXPECT_NEAR(computeWindowValue(2, N / 2, N), 1.0, 1e-15);
    EXPECT_NEAR(computeWindowValue(5, 0, N), 0.08, 1e-15);
    EXPECT_NEAR(computeWindowValue(6, 0, N), 0.0, 1e-15);
    const double pi = 3.141592653589793;
    for (const auto& [window, alpha] : {std::pair{9, 3.0}, std::pair{14, 4.0}, std::pair{16, 5.0}}) {
        EXPECT_NEAR(computeWindowValue(window, N / 2, N), 1.0, 1e-15) << window;
        // The standard library's Bessel function serves as a check that does not rest on the
        // series above.
        EXPECT_NEAR(computeWindowValue(window, 0, N), 1.0 / std::cyl_bessel_i(0.0, pi * alpha), 1e-14) << window;
    }
}

TEST(WindowTableTest, OutsideValuesAndOrdersHaveNoEntryAndNegativeLobesHaveRootZero)
{
    const WindowTable& table = WindowTable::get();
    // Each pair breaks one bound and keeps the other argument valid, so a null answer can be
    // traced to that bound.
    for (const auto& [window, order] : {std::pair{-1, 10}, std::pair{35, 10}, std::pair{4, 1}, std::pair{4, 17},
                                        std::pair{4, -1}, std::pair{4, 25}}) {
        EXPECT_EQ(table.getWindow(false, window, order), nullptr) << window << " " << order;
        EXPECT_EQ(table.getWindow(true, window, order), nullptr) << window << " " << order;
    }
    // HFT248D, a flat-top window, is negative in its side lobes.
    const float* plain = table.getWindow(false, 34, 8);
    const float* root = table.getWindow(true, 34, 8);
    int negative = 0;
    for (int i = 0; i < 256; ++i) {
        if (plain[i] < 0.0f) {
            ++negative;
            EXPECT_EQ(root[i], 0.0f) << i;
        }
    }
    // Without this the loop would also pass if the window had no negative value at all.
    EXPECT_GT(negative, 0);
}

} // namespace
