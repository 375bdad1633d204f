#include "engine/dsp/VectorKernels.h"

#include "engine/dsp/tests/KernelPathTestSupport.h"

#include "base/core/tests/SanitizedBuild.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace engine {
namespace {

using tests::KernelPathTest;

// The sanitizer builds run the kernels an order of magnitude slower: they check a seeded sample instead of every
// float.
constexpr bool SANITIZED = base::core::tests::SANITIZED_BUILD;

constexpr double MAX_RELATIVE_ERROR = 1.5e-7;
constexpr std::uint32_t SIGN = 0x80000000u;
constexpr std::uint32_t LARGEST_FINITE = 0x7F7FFFFFu;

float fromBits(std::uint32_t bits)
{
    return std::bit_cast<float>(bits);
}

std::uint32_t bitsOf(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

// Equal bits, or both NaN: which NaN comes out depends on the operand order the compiler picks for each
// instruction, which neither build fixes.
bool sameResult(float a, float b)
{
    return std::isnan(a) ? std::isnan(b) : bitsOf(a) == bitsOf(b);
}

std::array<float, 8> roots8(const std::array<float, 8>& values)
{
    std::array<float, 8> result{};
    vectorCubeRoot8(values.data(), result.data());
    return result;
}

float rootAlone(float value)
{
    std::array<float, 8> values{};
    values.fill(value);
    return roots8(values)[3];
}

// Below this the quick measure of relativeError stands; above it the library's root measures the error.
constexpr double QUICK_ERROR_LIMIT = 1.4e-7;

// Relative error of root as the cube root of x > 0: the cube in double precision finds the few candidates,
// the library's double cube root measures them.
double relativeError(float x, float root)
{
    const double r = root;
    const double quick = std::fabs(r * r * r - x) / (3.0 * x);
    if (quick < QUICK_ERROR_LIMIT) {
        return quick;
    }
    const double exact = std::cbrt(static_cast<double>(x));
    return std::fabs(r - exact) / exact;
}

// Whether relativeError(x, root) is surely below bound (at most QUICK_ERROR_LIMIT, x > 0): its quick measure
// without its division (the check took more of the sweep than the kernel did). 3x is exact in double, and the
// margin covers the rounding of the product and of the division; a NaN root is never within.
bool surelyWithin(float x, float root, double bound)
{
    const double r = root;
    return std::fabs(r * r * r - x) <= bound * (3.0 * x) * (1.0 - 0x1p-48);
}

// The subnormal inputs must reach the kernel as they are.
class DenormalsKept {
public:
    DenormalsKept() { _mm_setcsr(mSaved & ~FLUSH_BITS); }
    ~DenormalsKept() { _mm_setcsr(mSaved); }

private:
    static constexpr unsigned FLUSH_BITS = 0x8040;
    unsigned mSaved = _mm_getcsr();
};

class VectorCubeRootTest : public KernelPathTest {};

TEST_P(VectorCubeRootTest, givesTheExpectedBitsAtTheEdges)
{
    const DenormalsKept denormals;
    const struct {
        std::uint32_t input;
        std::uint32_t root;
    } cases[] = {
        {bitsOf(8.0f), bitsOf(2.0f)},
        {bitsOf(27.0f), bitsOf(3.0f)},
        {bitsOf(1000.0f), bitsOf(10.0f)},
        {bitsOf(-0.125f), bitsOf(-0.5f)},
        {bitsOf(2.0f), 0x3FA14518u},
        {bitsOf(0.5f), 0x3F4B2FF5u},
        {0x00000001u, 0x26A14518u}, // 2^-149, the smallest subnormal
        {0x00000000u, 0x00000000u},
        {SIGN, SIGN},
        {bitsOf(INFINITY), bitsOf(INFINITY)},
        {bitsOf(-INFINITY), bitsOf(-INFINITY)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bitsOf(rootAlone(fromBits(c.input))), c.root) << std::hexfloat << fromBits(c.input);
    }
    EXPECT_TRUE(std::isnan(rootAlone(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(rootAlone(-std::numeric_limits<float>::quiet_NaN())));
}

TEST_P(VectorCubeRootTest, eachLaneGivesWhatItGivesAloneAndTheFourLaneFormAgrees)
{
    const DenormalsKept denormals;
    const std::array<float, 8> mixed = {0.0f, -27.0f, fromBits(0x00000005u), 3.0e38f, -0.0f,
                                        fromBits(0x807FFFFFu), 1.0e-30f, INFINITY};
    const std::array<float, 8> together = roots8(mixed);
    alignas(16) float lanes[4];
    float four[4];
    for (std::size_t start = 0; start < 8; start += 4) {
        std::copy_n(mixed.begin() + static_cast<std::ptrdiff_t>(start), 4, lanes);
        vectorCubeRoot4(lanes, four);
        for (std::size_t lane = 0; lane < 4; ++lane) {
            EXPECT_EQ(bitsOf(four[lane]), bitsOf(together[start + lane])) << "lane " << start + lane;
        }
    }
    for (std::size_t lane = 0; lane < 8; ++lane) {
        EXPECT_EQ(bitsOf(together[lane]), bitsOf(rootAlone(mixed[lane]))) << "lane " << lane;
    }
}

ENGINE_INSTANTIATE_KERNEL_PATHS(VectorCubeRootTest);

// A seeded sample of all float bit patterns (NaN included): the AVX2 build's 8- and 4-lane forms and the scalar
// build give the same bits (any NaN for a NaN), and the root is odd.
TEST(VectorCubeRootPathsTest, theBuildsAgreeBitForBitAndTheRootIsOdd)
{
    const DenormalsKept denormals;
    const bool avx2 = activeKernelPath() == KernelPath::AVX2;
    std::mt19937 random(20261216);
    constexpr std::size_t SAMPLE = std::size_t{1} << 24;
    alignas(32) std::array<float, 8> values{};
    std::array<float, 8> vector8{};
    std::array<float, 8> vector4{};
    std::array<float, 8> scalar{};
    std::array<float, 8> negated{};
    std::size_t mismatches = 0;
    for (std::size_t done = 0; done < SAMPLE; done += 8) {
        for (float& value : values) {
            value = fromBits(static_cast<std::uint32_t>(random()));
        }
        vectorCubeRoot8(values.data(), vector8.data());
        vectorCubeRoot4(values.data(), vector4.data());
        vectorCubeRoot4(values.data() + 4, vector4.data() + 4);
        forceScalarKernels(true);
        vectorCubeRoot8(values.data(), scalar.data());
        for (float& value : values) {
            value = -value;
        }
        vectorCubeRoot8(values.data(), negated.data());
        forceScalarKernels(false);
        for (std::size_t lane = 0; lane < 8; ++lane) {
            const bool same = (!avx2 || sameResult(vector8[lane], scalar[lane])) &&
                              sameResult(vector4[lane], vector8[lane]) &&
                              sameResult(negated[lane], fromBits(bitsOf(scalar[lane]) ^ SIGN));
            if (!same && ++mismatches <= 5) {
                ADD_FAILURE() << std::hexfloat << -values[lane] << ": " << vector8[lane] << " " << vector4[lane]
                              << " " << scalar[lane] << " " << negated[lane];
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

std::size_t usableCores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        return 1;
    }
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
}

// Every non-negative finite float (a seeded 2^24 of them in the sanitizer builds), subnormals included, spread
// over the cores this test may use.
TEST(VectorCubeRootSweepTest, everyFiniteFloatIsWithinTheErrorBound)
{
    constexpr std::uint64_t SAMPLED = std::uint64_t{1} << 24;
    const std::uint64_t total = SANITIZED ? SAMPLED : std::uint64_t{LARGEST_FINITE} + 1;
    const std::size_t threads = usableCores();
    std::vector<double> worst(threads, 0.0);
    std::vector<std::uint32_t> worstInput(threads, 0);
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const DenormalsKept denormals;
            std::mt19937 random(static_cast<unsigned>(t) + 1);
            const std::uint64_t begin = total * t / threads / 8 * 8;
            const std::uint64_t end = t + 1 == threads ? total : total * (t + 1) / threads / 8 * 8;
            alignas(32) std::array<float, 8> values{};
            std::array<float, 8> roots{};
            for (std::uint64_t first = begin; first < end; first += 8) {
                for (std::size_t lane = 0; lane < 8; ++lane) {
                    const std::uint64_t index = std::min(first + lane, end - 1);
                    values[lane] = fromBits(SANITIZED ? static_cast<std::uint32_t>(random()) % (LARGEST_FINITE + 1)
                                                      : static_cast<std::uint32_t>(index));
                }
                vectorCubeRoot8(values.data(), roots.data());
                for (std::size_t lane = 0; lane < 8; ++lane) {
                    // A root surely no worse than the worst so far changes nothing.
                    if (values[lane] != 0.0f &&
                        surelyWithin(values[lane], roots[lane], std::min(worst[t], QUICK_ERROR_LIMIT))) {
                        continue;
                    }
                    const double error = values[lane] == 0.0f ? (roots[lane] == 0.0f ? 0.0 : 1.0)
                                                              : relativeError(values[lane], roots[lane]);
                    if (!(error <= worst[t])) {
                        worst[t] = std::isnan(error) ? 1.0 : error;
                        worstInput[t] = bitsOf(values[lane]);
                    }
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    const auto largest = std::max_element(worst.begin(), worst.end());
    char worstText[32];
    std::snprintf(worstText, sizeof(worstText), "%.4g", *largest);
    RecordProperty("worst_relative_error", worstText);
    EXPECT_LT(*largest, MAX_RELATIVE_ERROR)
        << std::hexfloat << fromBits(worstInput[static_cast<std::size_t>(largest - worst.begin())]);
}

} // namespace
} // namespace engine
