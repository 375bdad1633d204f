/*
 * Checks the FFT filter bank by its defining property: the band outputs, added together, give back
 * the input delayed by half the filter. Each test builds a bank, transforms one block of noise
 * with forward into one ring per band, and compares ring contents with the input or with a second
 * run. Rings prefilled with NaN also reveal writes outside the block, and the last tests cover the
 * arguments the constructor refuses.
 */
#include "engine/dsp/FftSetup.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/dsp/tests/ProcessorHarness.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace engine::tests {

namespace {

constexpr std::uint32_t BANDS = 8;
constexpr std::uint32_t TAPS = 255;
constexpr float EDGES[BANDS - 1] = {200, 400, 800, 1600, 3200, 6400, 12800};

/// One ring per band, filled with NaN so that what forward leaves alone shows.
struct Rings {
    // The pointers refer into the vectors of storage, so storage must not be resized or copied
    // away from under them.
    Rings() : storage(BANDS, std::vector<float>(FftSetup::RING_FRAMES, std::numeric_limits<float>::quiet_NaN()))
    {
        for (auto& ring : storage) {
            pointers.push_back(ring.data());
        }
    }
    std::vector<std::vector<float>> storage;
    std::vector<float*> pointers;
};

TEST(FftSetupTest, BandsSumToTheInputDelayedByHalfTheFilter)
{
    FftSetup bank(BANDS, 0, TAPS, 0, EDGES, 48000.0);
    ASSERT_EQ(bank.getOrder(), 10);
    // Order 10 means 1024 frames in the transform; with 255 taps only 1024 - 255 + 1 = 770 outputs
    // have their whole filter history inside the block.
    ASSERT_EQ(bank.getValidFrames(), 1024u - TAPS + 1);
    const std::vector<float> input = makeNoise(bank.getFftFrames(), 4);
    Rings rings;
    {
        const AllocationCounter counter;
        bank.forward(input.data(), rings.pointers.data(), 1000);
        EXPECT_EQ(counter.getCount(), 0u);
    }
    // Output frame i lines up with input frame i + taps − 1; the bands' sum is the centre tap alone.
    const std::uint32_t delay = (TAPS - 1) / 2;
    // With 255 taps the delay is 127, so output 0 is compared with input[254 - 127], that is
    // input[127].
    for (std::uint32_t i = 0; i < bank.getValidFrames(); ++i) {
        float sum = 0.0f;
        for (std::uint32_t band = 0; band < BANDS; ++band) {
            sum += rings.storage[band][1000 + i];
        }
        ASSERT_NEAR(sum, input[i + TAPS - 1 - delay], 1.0e-5f) << i;
    }
    // The frames just before and just after the written block, 999 and 1770, must still hold the
    // NaN.
    EXPECT_TRUE(std::isnan(rings.storage[0][999]));
    EXPECT_TRUE(std::isnan(rings.storage[7][1000 + bank.getValidFrames()]));
}

TEST(FftSetupTest, RingPositionsWrapAtTheRingsEnd)
{
    FftSetup bank(BANDS, 0, TAPS, 0, EDGES, 44100.0);
    const std::vector<float> input = makeNoise(bank.getFftFrames(), 8);
    Rings straight;
    Rings wrapped;
    bank.forward(input.data(), straight.pointers.data(), 0);
    // Starting at 65436 leaves 100 frames before the end, so the other 670 of the 770 land at 0 to
    // 669, and index 670 must stay NaN.
    bank.forward(input.data(), wrapped.pointers.data(), 65436);
    for (std::uint32_t band = 0; band < BANDS; ++band) {
        for (std::uint32_t i = 0; i < bank.getValidFrames(); ++i) {
            ASSERT_EQ(wrapped.storage[band][(65436 + i) % FftSetup::RING_FRAMES], straight.storage[band][i]);
        }
        EXPECT_TRUE(std::isnan(wrapped.storage[band][65435]));
        EXPECT_TRUE(std::isnan(wrapped.storage[band][bank.getValidFrames() - 100]));
    }
}

TEST(FftSetupTest, AnOwnersOrderSetsTheTransformAndItsValidFrames)
{
    const float edges[3] = {250, 920, 3150};
    // Order 13 gives 8192 frames and 8192 - 4097 + 1 = 4096 valid ones; the centre tap is 2048.
    FftSetup bank(4, 0, 4097, 0, edges, 44100.0, 13);
    ASSERT_EQ(bank.getFftFrames(), 8192u);
    ASSERT_EQ(bank.getValidFrames(), 4096u);
    const std::vector<float> input = makeNoise(bank.getFftFrames(), 2);
    std::vector<std::vector<float>> storage(4, std::vector<float>(FftSetup::RING_FRAMES));
    float* rings[4] = {storage[0].data(), storage[1].data(), storage[2].data(), storage[3].data()};
    bank.forward(input.data(), rings, 65000);
    for (std::uint32_t i = 0; i < bank.getValidFrames(); ++i) {
        const std::uint32_t index = (65000 + i) % FftSetup::RING_FRAMES;
        const float sum = storage[0][index] + storage[1][index] + storage[2][index] + storage[3][index];
        ASSERT_NEAR(sum, input[i + 2048], 1.0e-5f) << i;
    }
    // Order 12 has 4096 frames, one fewer than the taps.
    EXPECT_THROW(FftSetup(4, 0, 4097, 0, edges, 44100.0, 12), base::core::RuntimeException);
    EXPECT_THROW(FftSetup(4, 0, 1025, 0, edges, 44100.0, FftSetup::MAX_ORDER + 1), base::core::RuntimeException);
}

TEST(FftSetupTest, RefusesBanksItCannotMake)
{
    EXPECT_THROW(FftSetup(0, 0, TAPS, 0, EDGES, 48000.0), base::core::RuntimeException);
    EXPECT_THROW(FftSetup(BANDS, 0, 0, 0, EDGES, 48000.0), base::core::RuntimeException);
    EXPECT_THROW(FftSetup(BANDS, 0, FftSetup::MAX_TAPS + 1, 0, EDGES, 48000.0), base::core::RuntimeException);
    const float beyondNyquist[1] = {30000.0f};
    // The edge at 30000 Hz lies above half the rate, 24000 Hz.
    EXPECT_THROW(FftSetup(2, 0, TAPS, 0, beyondNyquist, 48000.0), base::core::RuntimeException);
    // One band passes everything, delayed.
    FftSetup single(1, 0, 5, 0, nullptr, 48000.0);
    // The single band needs no edges, and its five taps are a lone centre impulse: a delay of two
    // frames.
    EXPECT_EQ(FftSetup::makeBandResponses(1, 5, nullptr, 48000.0), (std::vector<float>{0, 0, 1, 0, 0}));
}

} // namespace

} // namespace engine::tests
