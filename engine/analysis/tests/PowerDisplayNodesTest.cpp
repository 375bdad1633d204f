/*
 * Checks the two nodes that fill a power spectrum record: an integer counter followed by N/2
 * floats, where N is two to the order. The analyser collects audio into overlapping windowed
 * frames and transforms them itself; the readout derives from spectrum events that already hold
 * the bins. A rig per node places the record, connects input 0 and feeds it, and the results are
 * compared with a plain double-precision transform or with values worked out by hand. The other
 * cases cover orders without a spectrum, records too small, hiding, allocation while running, and
 * nodes created from model objects.
 */
#include "engine/analysis/PowerDisplayNodes.h"

#include "engine/analysis/tests/AnalysisModel.h"
#include "engine/analysis/tests/ScopeRig.h"
#include "engine/dsp/WindowTable.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/EventRecords.h"
#include "engine/model/core/AnalysisDisplays.h"
#include "engine/model/core/SpectrumReadoutComponent.h"

#include <typeinfo>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace kst::core::tests {
namespace {

using Analyser = SpectrumAnalyserComponentNode;
using Readout = SpectrumReadoutComponentNode;

// Window indices as WindowTable::getWindow takes them. The rectangular one leaves samples
// unchanged, which the hand-worked values below rely on.
constexpr std::int32_t RECTANGULAR = 0;
constexpr std::int32_t HANNING = 4;
constexpr std::int32_t SFT3F = 17;

/// The plain model: |rfft(frame × window) / N|² of bins 0 .. N/2 − 1, in double precision.
std::vector<double> modelPower(const std::vector<float>& frame, std::int32_t window, std::int32_t order)
{
    // The frame must hold exactly 1 << order samples: the transform needs a power of two and the
    // window is looked up by order.
    const std::size_t n = frame.size();
    std::vector<std::complex<double>> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The weights come from the same table the node uses, so a comparison with this model
        // tests framing, transform and scaling, not the window's shape.
        x[i] = static_cast<double>(frame[i]) *
               static_cast<double>(engine::WindowTable::get().getWindow(false, window, order)[i]);
    }
    // Iterative radix-2 transform.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        // Steps j through the bit-reversed indices by adding one at the top bit and carrying
        // downwards. For n = 8, i = 1, 2, 3 gives j = 4, 2, 6.
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        // Swapping only when i is the smaller index exchanges a pair once; without the test the
        // second visit would undo the first.
        if (i < j) {
            std::swap(x[i], x[j]);
        }
    }
    // Joins transforms of half the length into ones of the full length, doubling until the whole
    // frame is covered. The factor w turns by one step per bin.
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * M_PI / static_cast<double>(length));
        for (std::size_t i = 0; i < n; i += length) {
            std::complex<double> w = 1.0;
            for (std::size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> u = x[i + k];
                const std::complex<double> v = x[i + k + length / 2] * w;
                x[i + k] = u + v;
                x[i + k + length / 2] = u - v;
                w *= step;
            }
        }
    }
    // A real input has a mirrored upper half, so only the lower bins are kept; bin N/2 is left out
    // as in the record.
    std::vector<double> power(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k) {
        // std::norm is the squared magnitude, so dividing by N before it scales the power by 1/N².
        power[k] = std::norm(x[k] / static_cast<double>(n));
    }
    return power;
}

// Feeds the analyser a signal block by block and reads its record back. The signal position runs
// on between calls, so several feeds form one unbroken signal.
class AnalyserRig : public ScopeRig<Analyser> {
public:
    AnalyserRig(std::int32_t order, std::int32_t window, double overlap, float fall = 0.0f)
        : AnalyserRig(order, Readout::recordSizeFor(order), window, overlap, fall)
    {
    }
    // resolvedSize is the size the node is told, apart from the memory really placed; a test can
    // pass 0 here to get a node without a usable record.
    AnalyserRig(std::int32_t order, std::size_t resolvedSize, std::int32_t window, double overlap, float fall)
        : ScopeRig<Analyser>(Readout::recordSizeFor(std::max(order, 0)), 0, order, resolvedSize, window, overlap,
                             fall),
          mHalf(Readout::analysesOrder(order) ? (1 << order) / 2 : 0)
    {
        connect(0);
        // The process function depends on the node's state, so it is chosen again once the input
        // is connected.
        node().updateProcessFunc(nullptr);
    }
    /// Runs frames samples of the signal in blocks of block frames.
    void feed(std::int64_t frames, std::uint32_t block, const std::function<float(std::int64_t)>& signal)
    {
        context().blockFrames = block;
        // Whole blocks only: 4096 frames in blocks of 100 feed 4100, and the signal must be
        // defined that far.
        for (std::int64_t done = 0; done < frames; done += block) {
            engine::AudioBuffer& buffer = audio(0);
            for (std::uint32_t i = 0; i < block; ++i) {
                buffer.getSamples()[i] = signal(mFed + i);
            }
            // Marks the buffer as holding one sample per frame; with a stride of 0 only the first
            // sample would count, for the whole block.
            buffer.setStride(1);
            if (running()) {
                node().getProcessFunc()(&context());
            }
            // Moves on even when the node has no process function, so samples missed while stopped
            // are skipped, not replayed.
            mFed += block;
        }
    }
    std::int32_t counter() const { return read<std::int32_t>(0); }
    std::vector<float> values() const
    {
        std::vector<float> v(static_cast<std::size_t>(mHalf));
        for (std::int32_t k = 0; k < mHalf; ++k) {
            v[static_cast<std::size_t>(k)] = read<float>(Readout::VALUES_OFFSET + 4 * static_cast<std::size_t>(k));
        }
        return v;
    }

private:
    std::int32_t mHalf;
    std::int64_t mFed = 0;
};

// One period is 40 samples, which does not divide a power-of-two frame evenly, so power spreads
// over neighbouring bins. The offset of 0.1 puts some into bin 0.
float tone(std::int64_t i) { return static_cast<float>(0.7 * std::sin(0.05 * M_PI * static_cast<double>(i)) + 0.1); }

TEST(SpectrumAnalyserNodeTest, PowerOfAToneAndOfNoiseMatchesThePlainModelForEveryOrderAndWindow)
{
    // 2 and 16 are the smallest and largest orders analysed; 1 and 17 are refused in a later test.
    for (const std::int32_t order : {2, 10, 16}) {
        for (const std::int32_t window : {RECTANGULAR, HANNING, SFT3F}) {
            for (const bool noise : {false, true}) {
                SCOPED_TRACE(testing::Message() << "order " << order << " window " << window << " noise " << noise);
                const std::int32_t n = 1 << order;
                std::vector<float> input(static_cast<std::size_t>(n));
                // A fixed seed, so the noise is the same on each run and a failure can be
                // repeated.
                std::mt19937 random(7);
                std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
                for (std::int32_t i = 0; i < n; ++i) {
                    input[static_cast<std::size_t>(i)] = noise ? uniform(random) : tone(i);
                }
                AnalyserRig rig(order, window, 0.0);
                ASSERT_TRUE(rig.running());
                EXPECT_EQ(rig.node().getWindow(), engine::WindowTable::get().getWindow(false, window, order));
                // The frame for order 2 has 4 samples, so the block shrinks to fit; a 512-frame
                // block would read beyond the end of input.
                rig.feed(n, n < 512 ? static_cast<std::uint32_t>(n) : 512,
                         [&](std::int64_t i) { return input[static_cast<std::size_t>(i)]; });
                // The record names a spectrum by its index from 0, while the node counts spectra
                // finished, so after the first one they read 0 and 1.
                EXPECT_EQ(rig.counter(), 0);
                EXPECT_EQ(rig.node().getFrameCounter(), 1);
                const std::vector<double> model = modelPower(input, window, order);
                const std::vector<float> values = rig.values();
                const double largest = *std::max_element(model.begin(), model.end());
                double worst = 0.0;
                for (std::size_t k = 0; k < model.size(); ++k) {
                    // The error is measured against the largest bin, because rounding in single
                    // precision is carried from the strong bins into the weak ones, whose own
                    // relative error can be much larger.
                    worst = std::max(worst, std::abs(values[k] - model[k]) / largest);
                }
                EXPECT_LT(worst, 1e-6);
            }
        }
    }
}

TEST(SpectrumAnalyserNodeTest, OverlapSetsWhenSpectraComeAndBlockSizesDoNotChangeThem)
{
    // Samples carried into the next frame, rounded down: 0.9 × 1024 = 921.6 gives 921. At full
    // overlap one sample is still replaced, or the analysis would never advance; negative and NaN
    // overlaps keep nothing.
    EXPECT_EQ(Analyser::keptSamplesFor(0.5, 1024), 512);
    EXPECT_EQ(Analyser::keptSamplesFor(0.9, 1024), 921);
    EXPECT_EQ(Analyser::keptSamplesFor(1.0, 1024), 1023);
    EXPECT_EQ(Analyser::keptSamplesFor(-0.5, 1024), 0);
    EXPECT_EQ(Analyser::keptSamplesFor(NAN, 1024), 0);

    // Spectra by the counter they were written under: a 4,096-frame block completes seven at once, leaving the
    // last.
    constexpr int BLOCKS = 4;
    std::map<std::int32_t, std::vector<float>> spectraBy[BLOCKS];
    const std::uint32_t blocks[BLOCKS] = {1, 100, 512, 4096};
    for (int b = 0; b < BLOCKS; ++b) {
        AnalyserRig rig(10, HANNING, 0.5);
        const std::uint32_t block = blocks[b];
        std::int64_t fed = 0;
        std::int32_t lastCounter = rig.node().getFrameCounter();
        // 1024 samples for the first spectrum and 512 for each of six more make 4096, hence seven.
        // Blocks of 100 overshoot to 4100, too little for an eighth.
        while (fed < 1024 + 512 * 6) {
            rig.feed(block, block, tone);
            fed += block;
            if (rig.node().getFrameCounter() != lastCounter) {
                lastCounter = rig.node().getFrameCounter();
                if (block == 1) {
                    // Fed one sample at a time, a spectrum must appear exactly when its last
                    // sample arrives: the third after 1024 + 2 × 512 = 2048.
                    EXPECT_EQ(fed, 1024 + 512 * (lastCounter - 1));
                }
                // The record keeps only the latest spectrum. Blocks of up to 512 frames finish at
                // most one each, so those runs miss none.
                spectraBy[b][rig.counter()] = rig.values();
            }
        }
        EXPECT_EQ(rig.node().getKeptSamples(), 512);
        EXPECT_EQ(rig.node().getFrameCounter(), 7) << block;
    }
    ASSERT_EQ(spectraBy[0].size(), 7u);
    for (int b = 1; b < BLOCKS; ++b) {
        ASSERT_FALSE(spectraBy[b].empty()) << blocks[b];
        for (const auto& [counter, values] : spectraBy[b]) {
            // Compared exactly, not within a tolerance: the block size may decide when a frame is
            // complete, but not its samples or the arithmetic on them.
            EXPECT_EQ(values, spectraBy[0][counter]) << blocks[b] << " spectrum " << counter;
        }
    }
    EXPECT_EQ(spectraBy[3].begin()->first, 6) << "one block, the seventh spectrum";

    // A constant input is a per-frame one holding its value (one rig, one segment, at a time).
    std::vector<float> fromConstant;
    {
        AnalyserRig constant(4, RECTANGULAR, 0.0);
        constant.context().blockFrames = 16;
        constant.audio(0).getSamples()[0] = 0.25f;
        // With a stride of 0 the first sample stands for all 16 frames, which is one whole frame
        // at order 4.
        constant.audio(0).setStride(0);
        constant.node().getProcessFunc()(&constant.context());
        fromConstant = constant.values();
    }
    AnalyserRig perFrame(4, RECTANGULAR, 0.0);
    perFrame.feed(16, 16, [](std::int64_t) { return 0.25f; });
    EXPECT_EQ(fromConstant, perFrame.values());
    // The mean of the frame is 0.25, and bin 0 holds its square, 0.0625.
    EXPECT_FLOAT_EQ(fromConstant[0], 0.0625f);
}

TEST(SpectrumAnalyserNodeTest, FallingPeakHalvesAfterSilenceAndNoFallWritesThePower)
{
    // Yields the spectrum of a tone and those of three silent frames after it. Order 6 without
    // overlap makes 64 samples exactly one spectrum, so nothing of the tone leaks into the
    // silence.
    auto run = [](float fall) {
        AnalyserRig rig(6, RECTANGULAR, 0.0, fall);
        std::vector<std::vector<float>> spectra;
        rig.feed(64, 64, tone);
        spectra.push_back(rig.values());
        for (int spectrum = 1; spectrum <= 3; ++spectrum) {
            rig.feed(64, 64, [](std::int64_t) { return 0.0f; });
            spectra.push_back(rig.values());
        }
        return spectra;
    };
    const std::vector<std::vector<float>> falling = run(0.5f);
    const std::vector<std::vector<float>> plain = run(0.0f);
    // The first spectrum has nothing to fall from, so both settings must give the plain power.
    EXPECT_EQ(falling[0], plain[0]);
    // Makes sure a bin near the tone really holds power; halving a spectrum of zeros would prove
    // nothing.
    EXPECT_GT(falling[0][2], 0.01f);
    for (std::size_t spectrum = 1; spectrum <= 3; ++spectrum) {
        for (std::size_t k = 0; k < falling[0].size(); ++k) {
            // With a fall of 0.5 and no new power, a bin is at 1/2, 1/4 and 1/8 of its first value
            // after one, two and three silent frames.
            EXPECT_FLOAT_EQ(falling[spectrum][k], std::ldexp(falling[0][k], -static_cast<int>(spectrum))) << k;
            EXPECT_EQ(plain[spectrum][k], 0.0f) << k;
        }
    }
}

TEST(SpectrumAnalyserNodeTest, OrdersOutsideTheTableAndSmallRecordsWriteNothing)
{
    for (const std::int32_t order : {-1, 0, 1, 17, 25}) {
        AnalyserRig rig(order, HANNING, 0.5);
        EXPECT_FALSE(rig.running()) << order;
        EXPECT_EQ(rig.counter(), 0) << order;
    }
    // An order change with its frame state: the record, resolved for order 6, is too small for order 8.
    AnalyserRig rig(6, HANNING, 0.0);
    rig.feed(64, 64, tone);
    ASSERT_EQ(rig.node().getFrameCounter(), 1);
    std::unique_ptr<engine::Arguments> message(Analyser::makeOrderMessage(8));
    {
        // The message brings the state for order 8 ready made, so taking it over must not
        // allocate, even though the record cannot hold that order.
        const engine::tests::AllocationCounter allocations;
        rig.node().handleMessage(Readout::ORDER_MESSAGE, message.get());
        EXPECT_EQ(allocations.getCount(), 0u);
    }
    rig.node().updateProcessFunc(nullptr);
    // Enough for two frames of 256 samples, so a counter that stays at 1 shows that the order is
    // really not analysed.
    rig.feed(512, 512, tone);
    EXPECT_EQ(rig.node().getFrameCounter(), 1);
    // Back to the first order, whose state was made with the node: the analysis goes on.
    engine::Arguments six;
    six.addInt32(6);
    rig.node().handleMessage(Readout::ORDER_MESSAGE, &six);
    rig.node().updateProcessFunc(nullptr);
    EXPECT_TRUE(rig.running());
    rig.feed(64, 64, tone);
    EXPECT_EQ(rig.node().getFrameCounter(), 2);
    // An order beyond the record's room has no state made for it: no process function.
    engine::Arguments seven;
    seven.addInt32(7);
    rig.node().handleMessage(Readout::ORDER_MESSAGE, &seven);
    EXPECT_FALSE(rig.running());
}

TEST(SpectrumAnalyserNodeTest, NothingIsCollectedWithoutPublishingOrARecord)
{
    {
        // A record resolved for no bytes of the order is no record.
        AnalyserRig empty(4, 0, RECTANGULAR, 0.0, 0.0f);
        empty.feed(32, 8, tone);
        // Not even samples are gathered, though 32 would fill two frames of order 4.
        EXPECT_EQ(empty.node().getFill(), 0);
        EXPECT_EQ(empty.node().getFrameCounter(), 0);
    }
    AnalyserRig rig(4, RECTANGULAR, 0.0);
    rig.setPublishing(false);
    EXPECT_FALSE(rig.running());
    rig.setPublishing(true);
    {
        const engine::tests::AllocationCounter allocations;
        // Half a frame of 16: the samples are kept for the next block and no spectrum is due yet.
        rig.feed(8, 8, tone);
        EXPECT_EQ(allocations.getCount(), 0u);
    }
    EXPECT_EQ(rig.node().getFill(), 8);
}

// Feeds the readout spectrum events instead of audio. The outport that connect(0) makes is an
// event port for this node, which the cast in the constructor relies on.
class ReadoutRig : public ScopeRig<Readout> {
public:
    explicit ReadoutRig(std::int32_t order)
        : ScopeRig<Readout>(Readout::recordSizeFor(order), 0, order, Readout::recordSizeFor(order)),
          mEvents(static_cast<engine::EventOutport&>(connect(0)).getBuffer())
    {
        node().updateProcessFunc(nullptr);
    }
    /// The spectra as the FFT atom's events, copied into its untyped buffer as it writes them.
    void send(const std::vector<engine::SpectrumEvent>& spectra)
    {
        // Clears the buffer first, so a run sees only the spectra of this call and not those of
        // the last one again.
        mEvents->clear();
        for (const engine::SpectrumEvent& event : spectra) {
            std::memcpy(mEvents->appendRecord(), &event, sizeof event);
        }
    }

private:
    engine::EventBufferBase* mEvents;
};

TEST(SpectrumReadoutNodeTest, EveryEventWritesItsPowerOnlyForTheBinsItCarries)
{
    ReadoutRig rig(3);
    ASSERT_TRUE(rig.running());
    // Three spectra of 8 bins and one that carries only 2.
    std::vector<float> spectra[4];
    // Real and imaginary parts alternate: bin k of spectrum s is (s + 1, k), with the power (s +
    // 1)² + k².
    for (int s = 0; s < 4; ++s) {
        for (int k = 0; k < 8; ++k) {
            spectra[s].push_back(static_cast<float>(s + 1));
            spectra[s].push_back(static_cast<float>(k));
        }
    }
    rig.send({engine::SpectrumEvent::make(0, spectra[0].data(), 8), engine::SpectrumEvent::make(256, spectra[1].data(), 8),
              engine::SpectrumEvent::make(512, spectra[2].data(), 8)});
    {
        const engine::tests::AllocationCounter allocations;
        rig.run();
        EXPECT_EQ(allocations.getCount(), 0u);
    }
    // All three events are handled in one run and overwrite each other, so the record ends with
    // the last: index 2, with three spectra counted.
    EXPECT_EQ(rig.read<std::int32_t>(0), 2);
    EXPECT_EQ(rig.node().getFrameCounter(), 3);
    // Order 3 has N = 8, so only 4 of the 8 bins carried are written. The third spectrum gives 9 +
    // k², with no scaling by N.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(rig.read<float>(4 + 4 * k), 9.0f + static_cast<float>(k * k)) << k;
    }
    rig.send({engine::SpectrumEvent::make(0, spectra[3].data(), 2)});
    rig.run();
    EXPECT_EQ(rig.read<std::int32_t>(0), 3);
    // The fourth spectrum has the real part 4: bins 0 and 1 become 16 and 17, while bin 2 keeps 9
    // + 4 = 13 from the spectrum before.
    EXPECT_EQ(rig.read<float>(4), 16.0f);
    EXPECT_EQ(rig.read<float>(8), 17.0f);
    EXPECT_EQ(rig.read<float>(12), 9.0f + 4.0f) << "a bin the spectrum did not carry was written";
}

TEST(SpectrumReadoutNodeTest, OrdersOutsideTheTableOrBeyondTheRecordWriteNothing)
{
    for (const std::int32_t order : {-1, 0, 1, 17, 25}) {
        ReadoutRig rig(order);
        EXPECT_FALSE(rig.running()) << order;
    }
    ReadoutRig rig(3);
    engine::Arguments larger;
    // Order 5 needs 16 values where the record has room for 4, so the event must be passed over
    // without counting it.
    larger.addInt32(5);
    rig.node().handleMessage(Readout::ORDER_MESSAGE, &larger);
    std::vector<float> spectrum(64, 1.0f);
    rig.send({engine::SpectrumEvent::make(0, spectrum.data(), 32)});
    rig.run();
    EXPECT_EQ(rig.node().getFrameCounter(), 0);
    EXPECT_EQ(rig.read<float>(4), 0.0f);
}

TEST_F(AnalysisModelTest, ThePowerDisplayNodesTakeTheirSettingsAndResolveTheirRecordForTheOrder)
{
    constexpr std::int32_t OFFSET = 4000;
    const std::uint64_t word = FrontEndMemory::headerWordOf(Readout::recordSizeFor(10));
    // The header word sits in the 8 bytes ahead of the record and tells the helper its size, so it
    // must be there before the helper is made.
    std::memcpy(mMemory.bytes(OFFSET) - 8, &word, 8);
    for (const char* name : {"kestrel_core.spectrum_analyser_component", "kestrel_core.spectrum_readout_component"}) {
        SCOPED_TRACE(name);
        auto object = newObject(name);
        auto* analyser = dynamic_cast<SpectrumAnalyserComponent*>(object.get());
        // Only the analyser has these settings, and they must be set before its node is created to
        // be taken over by it. For the readout the pointer is null.
        if (analyser != nullptr) {
            analyser->setOverlap(0.5);
            analyser->setEffectiveFftFallSpeed(0.25f);
        }
        auto helper = newHelper(FrontEndMemory::handleOf(OFFSET), true);
        holdHelper(*object, helper.get());
        auto* node = dynamic_cast<EngineObject&>(*object).createNode<SharedMemoryAnalysisAtomNode>();
        ASSERT_NE(node, nullptr);
        // Resolved with the front end's size: room for orders up to 10.
        EXPECT_EQ(dynamic_cast<EngineSharedMemoryHelper&>(*helper).getRecordSize(), Readout::recordSizeFor(10));
        EXPECT_NE(node->getRecord(), nullptr);
        // The order is the front end's, sent to the node only.
        EXPECT_EQ(dynamic_cast<Readout&>(*node).getOrder(), -1);
        engine::Arguments order;
        order.addInt32(10);
        node->handleMessage(Readout::ORDER_MESSAGE, &order);
        EXPECT_EQ(dynamic_cast<Readout&>(*node).getOrder(), 10);
        if (analyser != nullptr) {
            // The analyser's node is itself a Readout, as the casts above show, so the exact type
            // is compared instead.
            ASSERT_EQ(typeid(*node), typeid(Analyser));
            // Half of 1024: the overlap came from the component, but the count could only be
            // worked out once the order arrived.
            EXPECT_EQ(dynamic_cast<Analyser&>(*node).getKeptSamples(), 512);
            EXPECT_EQ(dynamic_cast<Analyser&>(*node).getWindow(),
                      engine::WindowTable::get().getWindow(false, RECTANGULAR, 10));
            EXPECT_EQ(node->getInportKind(0), 0u);
        } else {
            EXPECT_EQ(typeid(*node), typeid(Readout));
            EXPECT_EQ(node->getInportKind(0), static_cast<std::uint32_t>(engine::SpectrumEvent::PORT_CODE));
        }
    }
}

} // namespace
} // namespace kst::core::tests
