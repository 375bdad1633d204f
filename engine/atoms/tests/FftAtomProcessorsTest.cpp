// The forward processor's frame timing, spectra and ring; the inverse processor's overlap-add and the events it
// skips; the two in a chain reconstructing their input; orders and overlaps outside their ranges.
#include "engine/atoms/FftAtomProcessors.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/WindowTable.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <vector>

namespace kst::common_atoms {
namespace {

using engine::SpectrumEvent;

// Tests the forward and inverse spectral processors apart and then in a chain. analyse cuts an
// input into blocks, runs the forward one and copies out each spectrum with its absolute frame;
// synthesise hands spectra to the inverse one at their frames and collects the audio. The results
// are held against a plain DFT, against hand-worked frame numbers or against the input itself.
// Event times count 1/256 frame within a block, so the helpers shift by 8 and add or subtract the
// block's start.
constexpr double RATE = 48000.0;
// The largest block the engine is set up for; source buffers have this size so that any tested
// block fits.
constexpr std::uint32_t MAX_BLOCK = 4096;
constexpr std::int32_t MONO = 0;
// The window's index in WindowTable; index 0, used elsewhere here, is the rectangular one.
constexpr std::int32_t HANNING = 4;

engine::Context contextOf(std::uint32_t frames)
{
    engine::Context context;
    context.sampleRate = RATE;
    context.inverseSampleRate = 1.0 / RATE;
    context.blockFrames = frames;
    return context;
}

// Makes a processor through its creator, as the engine does, and configures it. Callers connect
// its inport and call refreshProcessFunc afterwards, since the settings decide whether there is a
// process function at all.
template <typename P>
std::unique_ptr<P> makeProcessor(const SpectralSettings& settings, std::int32_t inCode, std::int32_t outCode)
{
    std::unique_ptr<engine::Processor> made(
        engine::ProcessorCreatorSingleton<P>::instance().create({0, {inCode}, {outCode}}));
    auto* typed = dynamic_cast<P*>(made.get());
    EXPECT_NE(typed, nullptr);
    // typed points at the same object, so made has to let go before the new owner takes it, or it
    // would be deleted twice.
    made.release();
    std::unique_ptr<P> processor(typed);
    processor->configure(settings);
    return processor;
}

// One analysed frame. The bins are a copy, real and imaginary parts in turn, because the processor
// writes later spectra over the memory its events point at.
struct Spectrum {
    std::uint64_t frame;
    const float* address;
    std::vector<float> bins;
};

struct Analysis {
    std::vector<Spectrum> spectra;
    /// Per block, whether every event of the block pointed at a spectrum of its own.
    bool distinctWithinBlocks = true;
    std::size_t allocations = 0;
    bool ran = false;
};

/// The forward processor over the input (channels interleaved) in blocks of blockFrames.
Analysis analyse(const SpectralSettings& settings, const std::vector<float>& input, std::uint32_t blockFrames,
                 std::uint32_t channels = 1)
{
    const engine::tests::TestEngine engine(MAX_BLOCK, RATE);
    auto fft = makeProcessor<FftAtomProcessor>(settings, channels == 1 ? 0 : 1, SpectrumEvent::PORT_CODE);
    engine::AudioOutport source(MAX_BLOCK, channels);
    fft->connectInport(0, &source);
    fft->refreshProcessFunc();
    Analysis analysis;
    analysis.ran = !fft->getProcessFunc().isNull();
    // Orders without a process function end here with ran false, which is what the range test
    // looks for.
    if (!analysis.ran) {
        return analysis;
    }
    const auto* events = static_cast<engine::EventOutport*>(fft->getOutport(0))->getBuffer();
    const std::size_t frames = input.size() / channels;
    for (std::size_t start = 0; start < frames; start += blockFrames) {
        // The last block takes what is left: 9000 frames in blocks of 4096 end with one of 808.
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(blockFrames, frames - start));
        std::memcpy(source.getBuffer()->getSamples(), input.data() + start * channels,
                    count * channels * sizeof(float));
        // Samples are interleaved, so a reader of one channel has to step over channels floats per
        // frame.
        source.getBuffer()->setStride(static_cast<std::int32_t>(channels));
        const engine::Context context = contextOf(count);
        {
            const engine::tests::AllocationCounter counter;
            fft->getProcessFunc()(&context);
            analysis.allocations += counter.getCount();
        }
        // Made anew for each block: a spectrum's memory may serve again in a later block, but not
        // twice within one.
        std::set<const float*> addresses;
        for (std::uint32_t i = 0; i < events->getCount(); ++i) {
            SpectrumEvent event;
            // Records are handed out as raw memory and copied into a typed event.
            std::memcpy(&event, events->getRecord(i), sizeof event);
            EXPECT_EQ(event.binCount, fft->getFrameSize());
            const float* bins = event.getSpectrum();
            // insert reports false for an address already seen, and one such case clears the flag
            // for the whole run.
            analysis.distinctWithinBlocks &= addresses.insert(bins).second;
            analysis.spectra.push_back(
                {start + static_cast<std::uint64_t>(event.time >> 8), bins, std::vector<float>(bins, bins + 2 * event.binCount)});
        }
    }
    return analysis;
}

// A sine with a period of about 203 samples plus a sawtooth with one of about 77. Neither fits a
// power of two, so the energy spreads over many bins and a shift in time shows up in the spectra.
std::vector<float> sawAndSine(std::size_t frames)
{
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[i] = static_cast<float>(0.5 * std::sin(0.031 * i) + 0.25 * (std::fmod(i * 0.013, 1.0) - 0.5));
    }
    return samples;
}

// The hop is the frame size less what is kept: 1024 - 512 = 512 for order 10, and 4 - 3 = 1 for
// order 2, where 0.9 * 4 = 3.6 is cut to 3.
TEST(FftAtomProcessorTest, FramesCompleteAtTheirHopAndEveryBlockSizeGivesTheSameSpectra)
{
    const struct {
        std::int32_t order;
        double overlap;
        std::uint64_t first;
        std::uint64_t hop;
    } cases[] = {{10, 0.5, 1024, 512}, {2, 0.9, 4, 1}, {6, 0.0, 64, 64}};
    const std::vector<float> input = sawAndSine(9000);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "order " << c.order << " overlap " << c.overlap);
        std::vector<Spectrum> reference;
        // Blocks of 1 give at most one event each, 100 divides none of the longer hops, and 4096
        // packs many frames into one block, up to 4096 of them at a hop of 1.
        for (const std::uint32_t block : {1u, 100u, 4096u}) {
            const Analysis analysis = analyse({c.order, HANNING, false, c.overlap}, input, block);
            ASSERT_FALSE(analysis.spectra.empty());
            EXPECT_EQ(analysis.allocations, 0u);
            EXPECT_TRUE(analysis.distinctWithinBlocks) << "block " << block;
            for (std::size_t k = 0; k < analysis.spectra.size(); ++k) {
                // An event carries the frame after its last sample: samples 0 to 1023 are reported
                // at 1024.
                ASSERT_EQ(analysis.spectra[k].frame, c.first + k * c.hop) << "block " << block << " event " << k;
            }
            // The last frame completes at the input's last sample and is sent with the next block, never here.
            EXPECT_EQ(analysis.spectra.size(), (input.size() - c.first + c.hop - 1) / c.hop);
            if (reference.empty()) {
                reference = analysis.spectra;
                continue;
            }
            ASSERT_EQ(analysis.spectra.size(), reference.size()) << "block " << block;
            for (std::size_t k = 0; k < reference.size(); ++k) {
                // Compared exactly: where the block borders fall must not change a single bit.
                ASSERT_EQ(analysis.spectra[k].bins, reference[k].bins) << "block " << block << " event " << k;
            }
        }
    }
}

// Checks against a DFT written out as a double sum. With N = 256 and a quarter kept the hop is
// 192, so spectra come at frames 256, 448, 640 and 832 of the 1000.
TEST(FftAtomProcessorTest, SpectraAreTheDftOfTheWindowedFrameOverNWithConjugatesAbove)
{
    constexpr std::int32_t ORDER = 8;
    constexpr std::int32_t N = 1 << ORDER;
    const std::vector<float> input = sawAndSine(1000);
    const Analysis analysis = analyse({ORDER, HANNING, true, 0.25}, input, 100);
    ASSERT_GE(analysis.spectra.size(), 3u);
    const float* window = engine::WindowTable::get().getWindow(true, HANNING, ORDER);
    for (const Spectrum& spectrum : analysis.spectra) {
        // The event stands one past the frame's end, so the frame began N samples earlier.
        const std::uint64_t start = spectrum.frame - N;
        std::vector<std::complex<double>> dft(N);
        double largest = 0.0;
        for (int k = 0; k < N; ++k) {
            for (int i = 0; i < N; ++i) {
                // Windowing is done in float and the sum in double, which keeps the reference's
                // own error well below the tolerance.
                dft[k] += double(input[start + i] * window[i]) * std::polar(1.0, -2.0 * M_PI * k * i / N);
            }
            // The forward transform carries the 1/N, so the inverse has to apply no scale.
            dft[k] /= N;
            // The tolerance is relative to the strongest bin, since rounding error follows the
            // frame's level and not that of a faint bin.
            largest = std::max(largest, std::abs(dft[k]));
        }
        for (int k = 0; k < N; ++k) {
            ASSERT_NEAR(spectrum.bins[2 * k], dft[k].real(), 1e-6 * largest) << "frame " << spectrum.frame << " bin " << k;
            ASSERT_NEAR(spectrum.bins[2 * k + 1], dft[k].imag(), 1e-6 * largest) << "frame " << spectrum.frame << " bin " << k;
        }
    }
}

TEST(FftAtomProcessorTest, ConstantOneThroughTheRectangularWindowIsUnitDcAndWiderInputsAreReadAtTheirStride)
{
    constexpr std::int32_t ORDER = 5;
    std::vector<float> stereo(2 * 200);
    for (std::size_t i = 0; i < 200; ++i) {
        stereo[2 * i] = 1.0f;
        // The second channel shows up a wrong stride: read as if mono, the input would average (1
        // - 3) / 2 = -1 in place of 1.
        stereo[2 * i + 1] = -3.0f;
    }
    const Analysis analysis = analyse({ORDER, 0, false, 0.5}, stereo, 64, 2);
    ASSERT_FALSE(analysis.spectra.empty());
    for (const Spectrum& spectrum : analysis.spectra) {
        EXPECT_FLOAT_EQ(spectrum.bins[0], 1.0f);
        for (std::size_t i = 1; i < spectrum.bins.size(); ++i) {
            ASSERT_NEAR(spectrum.bins[i], 0.0f, 1e-7f) << i;
        }
    }
}

TEST(FftAtomProcessorTest, OrdersOutsideTheTableGiveNoProcessFunctionAndOverlapsAreKeptInRange)
{
    const std::vector<float> input = sawAndSine(300);
    // 1 and 17 lie next to orders used elsewhere in these tests, 2 and 16.
    for (const std::int32_t order : {-1, 0, 1, 17, 25}) {
        EXPECT_FALSE(analyse({order, HANNING, false, 0.5}, input, 64).ran) << order;
    }
    const struct {
        double overlap;
        // Samples of a frame used again by the next one: 0.9 * 1024 = 921.6 is cut to 921.
        // Overlaps above 0.9 count as 0.9, and those below 0 or NaN as 0, so the hop cannot shrink
        // to nothing.
        std::int32_t keep;
    } overlaps[] = {{-1.0, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}, {5.0, 921}, {0.9, 921}, {0.5, 512}};
    for (const auto& o : overlaps) {
        EXPECT_EQ(FftAtomProcessor::keepOf(o.overlap, 1024), o.keep) << o.overlap;
        const Analysis analysis = analyse({10, HANNING, false, o.overlap}, sawAndSine(3000), 100);
        EXPECT_TRUE(analysis.ran);
    }
    EXPECT_EQ(FftAtomProcessor::keepOf(0.9, 4), 3);
    // The ring holds every spectrum a block of the largest size completes at the smallest hop.
    EXPECT_EQ(FftAtomProcessor::ringSizeOf(2, 4096), 4097);
    EXPECT_EQ(FftAtomProcessor::ringSizeOf(10, 512), 6);
    EXPECT_EQ(FftAtomProcessor::ringSizeOf(16, 512), 2);
}

// Starts with frames of 16, a rectangular window and no overlap, then changes both between two
// blocks. A constant input of 1 makes the DC bin equal to the window's mean, which tells which
// window was used.
TEST(FftAtomProcessorTest, WindowAndOverlapMessagesApplyFromTheNextFrame)
{
    const engine::tests::TestEngine engine(MAX_BLOCK, RATE);
    auto fft = makeProcessor<FftAtomProcessor>({4, 0, false, 0.0}, MONO, SpectrumEvent::PORT_CODE);
    engine::AudioOutport source(MAX_BLOCK, 1);
    source.getBuffer()->setConstant(1.0f);
    fft->connectInport(0, &source);
    fft->refreshProcessFunc();
    const auto* events = static_cast<engine::EventOutport*>(fft->getOutport(0))->getBuffer();
    // Gives the event's frame within the block and the real part of bin 0. It reads the
    // processor's own memory, so it must be called before the next block is run.
    const auto dcOf = [&](std::uint32_t index) {
        SpectrumEvent event;
        std::memcpy(&event, events->getRecord(index), sizeof event);
        return std::pair{event.time >> 8, event.getSpectrum()[0]};
    };
    // One frame more than N, because an event is sent with the sample that follows its frame. That
    // 17th sample already belongs to the next frame.
    const engine::Context first = contextOf(17);
    fft->getProcessFunc()(&first);
    ASSERT_EQ(events->getCount(), 1u);
    EXPECT_EQ(dcOf(0), std::pair(16, 1.0f));

    engine::Arguments overlap;
    overlap.addDouble(0.75);
    fft->handleMessage(FftAtomProcessor::OVERLAP_MESSAGE, &overlap);
    // The new amount shows at once, 0.75 * 16 = 12, though the frame being filled is not moved by
    // it.
    EXPECT_EQ(fft->getKeep(), 12);
    engine::Arguments hanning;
    hanning.addInt32(HANNING);
    // The flag asks for the plain window rather than its root; the mean expected below, 1/2, holds
    // for the plain one only.
    hanning.addBool(false);
    fft->handleMessage(FftAtomProcessor::WINDOW_MESSAGE, &hanning);
    engine::Arguments outside;
    outside.addInt32(99);
    outside.addBool(false);
    fft->handleMessage(FftAtomProcessor::WINDOW_MESSAGE, &outside);
    // The frame filled before the message was already restarted without overlap: 15 more samples complete it,
    // and from then on every 4.
    const engine::Context second = contextOf(24);
    fft->getProcessFunc()(&second);
    ASSERT_EQ(events->getCount(), 3u);
    // A Hann window's mean is 1/2; the value outside the table kept it.
    EXPECT_EQ(dcOf(0).first, 15);
    EXPECT_NEAR(dcOf(0).second, 0.5f, 1e-6f);
    // With 12 of 16 samples kept, each further frame needs 4 new ones: 15, 19, 23. The next would
    // be at 27, past this block of 24.
    EXPECT_EQ(dcOf(1).first, 19);
    EXPECT_EQ(dcOf(2).first, 23);
}

/// The inverse processor over the events, in blocks of blockFrames; the output of channel 0 and the last channel.
struct Synthesis {
    std::vector<float> first;
    std::vector<float> last;
    std::size_t allocations = 0;
};

// Event times here count from the start of the run; each event is moved into the block that holds
// its frame. At blocks of 64, frame 356 falls in the block from 320 and becomes frame 36 there.
// frames should be a multiple of blockFrames, as only whole blocks are run.
Synthesis synthesise(const SpectralSettings& settings, const std::vector<SpectrumEvent>& events, std::uint32_t frames,
                     std::uint32_t blockFrames, std::int32_t outCode = MONO)
{
    const engine::tests::TestEngine engine(MAX_BLOCK, RATE);
    auto ifft = makeProcessor<IfftAtomProcessor>(settings, SpectrumEvent::PORT_CODE, outCode);
    engine::EventOutport source(engine::createEventBuffer(SpectrumEvent::PORT_CODE, 64));
    ifft->connectInport(0, &source);
    ifft->refreshProcessFunc();
    const engine::AudioBuffer& output = *static_cast<engine::AudioOutport*>(ifft->getOutport(0))->getBuffer();
    const std::int32_t channels = output.getChannelCount();
    Synthesis synthesis;
    for (std::uint32_t start = 0; start < frames; start += blockFrames) {
        // Events of the block before would otherwise be played a second time.
        source.getBuffer()->clear();
        for (const SpectrumEvent& event : events) {
            const std::int64_t frame = event.time >> 8;
            if (frame >= start && frame < start + blockFrames) {
                SpectrumEvent local = event;
                local.time = static_cast<std::int32_t>((frame - start) << 8);
                std::memcpy(source.getBuffer()->appendRecord(), &local, sizeof local);
            }
        }
        const engine::Context context = contextOf(blockFrames);
        // Without a process function the output buffer is read as it was made, which the test of
        // bad orders relies on.
        if (!ifft->getProcessFunc().isNull()) {
            const engine::tests::AllocationCounter counter;
            ifft->getProcessFunc()(&context);
            synthesis.allocations += counter.getCount();
        }
        for (std::uint32_t k = 0; k < blockFrames; ++k) {
            // A constant buffer is read at sample 0 alone; otherwise the frame index is multiplied
            // by the channel count, as the samples are interleaved.
            const float* at = output.getSamples() + (output.isConstant() ? 0 : k * channels);
            synthesis.first.push_back(at[0]);
            synthesis.last.push_back(at[output.isConstant() ? 0 : channels - 1]);
        }
    }
    return synthesis;
}

/// A spectrum whose unscaled inverse is the given frame.
std::vector<float> spectrumOf(const std::vector<float>& frame)
{
    const auto n = static_cast<std::int32_t>(frame.size());
    std::vector<float> bins(2 * n);
    for (int k = 0; k < n; ++k) {
        std::complex<double> sum;
        for (int i = 0; i < n; ++i) {
            sum += double(frame[i]) * std::polar(1.0, -2.0 * M_PI * k * i / n);
        }
        // Puts the 1/N on the forward side, as the forward processor does, so that the inverse
        // gives the frame back at its own level.
        sum /= n;
        bins[2 * k] = static_cast<float>(sum.real());
        bins[2 * k + 1] = static_cast<float>(sum.imag());
    }
    return bins;
}

TEST(IfftAtomProcessorTest, OverlapAddsEachFrameOntoTheUnreadRestOfThePreviousOne)
{
    // Frame one starts at 100 and two at 356, so 256 samples of one are read when two arrives and
    // the other 768 are still to come. The rectangular window leaves both shapes as they are.
    constexpr std::int32_t ORDER = 10;
    constexpr std::int32_t N = 1 << ORDER;
    std::vector<float> one(N);
    std::vector<float> two(N);
    for (int i = 0; i < N; ++i) {
        one[i] = static_cast<float>(std::sin(0.01 * i));
        // A cosine of rising frequency, so that an output off by even a few samples does not pass
        // for the right one.
        two[i] = static_cast<float>(0.5 * std::cos(0.003 * i * i));
    }
    const std::vector<float> spectrumOne = spectrumOf(one);
    const std::vector<float> spectrumTwo = spectrumOf(two);
    // Given with a bin count of N / 2 at frame 400, it must leave no trace; a spectrum of all ones
    // would add a large spike there.
    const std::vector<float> wrongSize(2 * N, 1.0f);
    const std::vector<SpectrumEvent> events = {
        SpectrumEvent::make(100 << 8, spectrumOne.data(), N),
        SpectrumEvent::make(356 << 8, spectrumTwo.data(), N),
        SpectrumEvent::make(400 << 8, wrongSize.data(), N / 2),
        SpectrumEvent::make(-256, wrongSize.data(), N),
    };
    // Blocks of 64 put the two frames in different blocks, while 512 has both start within the
    // first.
    for (const std::uint32_t block : {64u, 512u}) {
        SCOPED_TRACE(testing::Message() << "block " << block);
        const Synthesis out = synthesise({ORDER, 0, false, 0.0}, events, 2048, block, 1);
        EXPECT_EQ(out.allocations, 0u);
        for (int i = 0; i < 100; ++i) {
            ASSERT_EQ(out.first[i], 0.0f) << i;
        }
        for (int i = 0; i < 256; ++i) {
            ASSERT_NEAR(out.first[100 + i], one[i], 1e-4) << i;
        }
        for (int i = 0; i < N; ++i) {
            // The rest of one runs under two for i below 768 and is then used up: at i = 0 the sum
            // is two[0] + one[256].
            const float expected = two[i] + (i + 256 < N ? one[i + 256] : 0.0f);
            ASSERT_NEAR(out.first[356 + i], expected, 1e-4) << i;
            ASSERT_EQ(out.last[356 + i], out.first[356 + i]) << "every channel gets the result";
        }
        // The last sample of two is at 356 + 1023 = 1379; from 1380 on nothing may be left in the
        // overlap memory.
        for (std::size_t i = 356 + N; i < out.first.size(); ++i) {
            ASSERT_EQ(out.first[i], 0.0f) << "read out: " << i;
        }
    }
}

TEST(IfftAtomProcessorTest, OrdersOutsideTheTableOutputConstantZero)
{
    for (const std::int32_t order : {-1, 1, 17}) {
        // No events are sent, so this checks only what the output holds when the order rules out
        // processing.
        const Synthesis out = synthesise({order, 0, false, 0.0}, {}, 256, 64);
        for (const float sample : out.first) {
            ASSERT_EQ(sample, 0.0f) << order;
        }
    }
}

// Each side applies the root of a Hann window, so together they apply a whole one, and Hann
// windows N/2 apart add up to 1. The delay is N because a frame is sent on only once its last
// sample is in: input 0 comes out at frame 1024.
TEST(FftAtomProcessorsTest, ForwardThenInverseWithRootHannAtHalfOverlapIsTheInputDelayedByN)
{
    constexpr std::int32_t ORDER = 10;
    constexpr std::int32_t N = 1 << ORDER;
    constexpr std::uint32_t BLOCK = 128;
    constexpr std::uint32_t FRAMES = 8192;
    const engine::tests::TestEngine engine(MAX_BLOCK, RATE);
    const SpectralSettings settings{ORDER, HANNING, true, 0.5};
    auto fft = makeProcessor<FftAtomProcessor>(settings, MONO, SpectrumEvent::PORT_CODE);
    auto ifft = makeProcessor<IfftAtomProcessor>(settings, SpectrumEvent::PORT_CODE, MONO);
    engine::AudioOutport source(MAX_BLOCK, 1);
    fft->connectInport(0, &source);
    // The inverse reads the forward processor's own event buffer with no copy between them, so fft
    // has to be alive and its outport in place first.
    ifft->connectInport(0, fft->getOutport(0));
    fft->refreshProcessFunc();
    ifft->refreshProcessFunc();
    const std::vector<float> input = sawAndSine(FRAMES);
    std::vector<float> output;
    const engine::AudioBuffer& result = *static_cast<engine::AudioOutport*>(ifft->getOutport(0))->getBuffer();
    for (std::uint32_t start = 0; start < FRAMES; start += BLOCK) {
        std::memcpy(source.getBuffer()->getSamples(), input.data() + start, BLOCK * sizeof(float));
        source.getBuffer()->setStride(1);
        const engine::Context context = contextOf(BLOCK);
        // The forward processor must run first in each block: the inverse takes up the events it
        // has just written, whose times count from this block's start.
        fft->getProcessFunc()(&context);
        ifft->getProcessFunc()(&context);
        output.insert(output.end(), result.getSamples(), result.getSamples() + BLOCK);
    }
    // Root-Hann analysis and synthesis at hop N/2 sum to 1 once two frames overlap.
    for (std::uint32_t i = N + N / 2; i < FRAMES; ++i) {
        ASSERT_NEAR(output[i], input[i - N], 1e-5) << i;
    }
}

} // namespace
} // namespace kst::common_atoms
