// The state-variable filter's block driver: the switch and the filter type read once per block (and kept through
// an empty stream), the pass-through of every value without a kernel, byte for byte, for constant and per-sample
// inputs of every layout, inputs narrower than the output, the dispatch table's kernels, and the guard that
// clears a state gone non-finite.
#include "engine/atoms/SvfFilterAtomProcessor.h"
#include "engine/atoms/SvfFilterKernels.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kst::common_atoms::svf_driver_tests {
namespace {

// DriverRig wires a filter to input, type and switch streams that a test rewrites between blocks,
// and runs blocks on it. The driver reads the switch and the type, asks a kernel table for a
// kernel and either runs it or copies the input to the output. The rig's run goes through the
// chosen process function with the real table. Other tests call driveBlock with TestKernels, whose
// static members record the runs and supply the state a kernel leaves behind. The type, the switch
// and the filter state carry over from block to block, so the order of the calls inside a test
// matters.
constexpr std::uint32_t BLOCK = 32;
constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
constexpr float INFINITE = std::numeric_limits<float>::infinity();

std::int32_t audioCode(std::uint32_t channels)
{
    // Channel counts other than 1, 2 and 4 get code 3, the one for 8 channels.
    return channels == 1 ? 0 : channels == 2 ? 1 : channels == 4 ? 2 : 3;
}

/// A filter of channels output channels with its inports wired to streams and buffers a test writes.
class DriverRig {
public:
    // An inputChannels of 0 stands for as many channels as the output has; another value makes an
    // input of a different width.
    explicit DriverRig(std::uint32_t channels, std::uint32_t inputChannels = 0)
        : mInput(BLOCK, inputChannels == 0 ? channels : inputChannels)
    {
        mFilter.reset(static_cast<SvfFilterAtomProcessor*>(
            engine::ProcessorCreatorSingleton<SvfFilterAtomProcessor>::instance().create(
                {0, {0, 25, 0, 0, 0, 26}, {audioCode(channels)}})));
        mFilter->connectInport(SvfFilterAtomProcessor::INPUT_INPORT, &mInput);
        // The switch inport stays unconnected until setActive is called, so a new rig covers the
        // case without a switch.
        mFilter->connectInport(SvfFilterAtomProcessor::FILTER_TYPE_INPORT, &mFilterType);
        // Chosen after the connections. The settings keep their defaults, so this is the member
        // for factor 1 and the soft limit, which hasKernel has to match.
        mFilter->refreshProcessFunc();
        mContext.blockFrames = BLOCK;
        mContext.sampleRate = 48000.0;
    }

    SvfFilterAtomProcessor& filter() { return *mFilter; }
    engine::AudioBuffer& input() { return *mInput.getBuffer(); }
    const engine::AudioBuffer& output() { return *static_cast<engine::AudioBuffer*>(mFilter->getOutport(0)->getOwnBuffer()); }
    engine::Context& context() { return mContext; }

    /// Leaves the stream with the one value, or empty.
    void setFilterType(std::optional<std::int32_t> value)
    {
        auto& events = *mFilterType.getEvents<engine::IntEvent>();
        // Cleared first, so the stream holds at most one event; with no value it stays empty, and
        // the driver has to fall back on the type it read last.
        events.clear();
        if (value) {
            events.add({engine::CARRIED_VALUE_TIME, *value});
        }
    }
    /// Connects the switch with the value, or disconnects it.
    void setActive(std::optional<bool> value)
    {
        if (!value) {
            // Disconnecting differs from emptying: without a connection the filter counts as
            // switched on, while an empty stream keeps the last value read.
            mFilter->disconnectInport(SvfFilterAtomProcessor::ACTIVE_INPORT);
            return;
        }
        auto& events = *mActive.getEvents<engine::BoolEvent>();
        events.clear();
        events.add({0, static_cast<std::uint8_t>(*value ? 1 : 0)});
        mFilter->connectInport(SvfFilterAtomProcessor::ACTIVE_INPORT, &mActive);
    }
    /// Leaves the connected switch's stream empty.
    void emptyActive() { mActive.getBuffer()->clear(); }
    /// Fills the input per-sample with distinct values (frames × channels), or with one constant frame.
    void fillInput(bool constant)
    {
        engine::AudioBuffer& buffer = input();
        const auto channels = static_cast<std::uint32_t>(buffer.getChannelCount());
        float* samples = buffer.getSamples();
        for (std::uint32_t k = 0; k < BLOCK * channels; ++k) {
            // Distinct values reveal a swapped or shifted sample: -0.25, 0.5, 0.75, -1, 1.25 and
            // so on. Multiples of a quarter this small are exact in float, so later comparisons
            // need no tolerance.
            samples[k] = 0.25f * static_cast<float>(k + 1) * (k % 3 == 0 ? -1.0f : 1.0f);
        }
        if (constant) {
            // A constant buffer holds its frame repeated over a whole vector. With 2 channels,
            // samples 2, 4 and 6 copy sample 0, and samples 3, 5 and 7 copy sample 1.
            for (std::uint32_t k = channels; k < engine::AudioBuffer::VECTOR_FLOATS; ++k) {
                samples[k] = samples[k % channels];
            }
        }
        // A stride of 0 marks the buffer as constant; otherwise the stride is the distance in
        // floats from one frame to the next.
        buffer.setStride(constant ? 0 : static_cast<std::int32_t>(channels));
    }
    /// Runs the chosen process function, as the engine does.
    void run() { mFilter->runIfChosen(&mContext); }

private:
    // Declared first, so the engine exists before the ports and the filter are built and is
    // destroyed after them.
    engine::tests::TestEngine mEngine{BLOCK, 48000.0};
    engine::AudioOutport mInput;
    engine::DiscreteParameterOutport mFilterType{std::make_unique<engine::EventBuffer<engine::IntEvent>>(4)};
    engine::DiscreteParameterOutport mActive{std::make_unique<engine::EventBuffer<engine::BoolEvent>>(4)};
    // Declared after the outports it is connected to, so it is destroyed before them and never
    // holds a connection to a port that is gone.
    std::unique_ptr<SvfFilterAtomProcessor> mFilter;
    engine::Context mContext;
};

// Gives each float its own value, 1.5, 2.5, 3.5 and so on, so that any write to the state shows
// up.
void fillState(SvfFilterAtomProcessor& filter, float first = 1.5f)
{
    for (std::uint32_t k = 0; k < SvfFilterAtomProcessor::STATE_FLOATS; ++k) {
        filter.getFilterState()[k] = first + static_cast<float>(k);
    }
}

bool sameBytes(const float* a, const float* b, std::size_t floats)
{
    // Compares bytes and not values, since == would treat -0 and +0 as equal and a NaN as
    // different from itself.
    return std::memcmp(a, b, floats * sizeof(float)) == 0;
}

/// Whether the rig's member (factor 1, soft_limit) has a kernel for the value.
bool hasKernel(std::int32_t value, std::uint32_t channels)
{
    // Mirrors the member that the rig's default settings choose. If those defaults change, this
    // constant has to follow, or the pass-through test would skip the wrong values.
    constexpr auto LIMITED = SvfNonlinearity::SOFT_LIMIT;
    switch (channels) {
    case 4: return SvfKernelTable<SvfChannelLayout::FOUR_CHANNELS, 1, LIMITED>::kernelFor(value) != nullptr;
    case 2: return SvfKernelTable<SvfChannelLayout::TWO_CHANNELS, 1, LIMITED>::kernelFor(value) != nullptr;
    default: return SvfKernelTable<SvfChannelLayout::ONE_CHANNEL, 1, LIMITED>::kernelFor(value) != nullptr;
    }
}

TEST(SvfFilterBlockDriverTest, EveryValueWithoutAKernelPassesTheInputThroughByteForByteAndLeavesTheState)
{
    // Starts with one value above and one below the range of types; the loop adds all values
    // inside it.
    std::vector<std::int32_t> values{99, -1};
    for (std::int32_t value = 0; value < SvfFilterAtomProcessor::FILTER_VALUES; ++value) {
        values.push_back(value);
    }
    for (const std::uint32_t channels : {1u, 2u, 4u, 8u}) {
        DriverRig rig(channels);
        fillState(rig.filter());
        // A copy taken before any block runs. It is compared after each run, so a change cannot
        // hide behind a later one.
        const std::vector<float> state(rig.filter().getFilterState(),
                                       rig.filter().getFilterState() + SvfFilterAtomProcessor::STATE_FLOATS);
        for (const std::optional<bool> active : {std::optional<bool>(), std::optional(true), std::optional(false)}) {
            rig.setActive(active);
            for (const std::int32_t value : values) {
                // A value is skipped only where its kernel would really run. With the switch off
                // the kernel is not used, so then the values that have one must pass the input
                // through too.
                if ((!active || *active) && hasKernel(value, channels)) {
                    continue;
                }
                for (const bool constant : {true, false}) {
                    SCOPED_TRACE(std::to_string(channels) + " channels, value " + std::to_string(value) +
                                 (active ? (*active ? ", on" : ", off") : ", switch unconnected") +
                                 (constant ? ", constant" : ", per-sample"));
                    rig.setFilterType(value);
                    rig.fillInput(constant);
                    rig.run();
                    const engine::AudioBuffer& output = rig.output();
                    // A constant output is defined by its one vector, a per-sample one by all 32 ×
                    // channels floats.
                    const std::size_t floats = constant ? engine::AudioBuffer::VECTOR_FLOATS : BLOCK * channels;
                    EXPECT_EQ(output.getStride(), constant ? 0 : static_cast<std::int32_t>(channels));
                    EXPECT_TRUE(sameBytes(output.getSamples(), rig.input().getSamples(), floats));
                    EXPECT_TRUE(sameBytes(rig.filter().getFilterState(), state.data(), state.size()));
                }
            }
        }
    }
}

TEST(SvfFilterBlockDriverTest, AConstantMonoFrameIsRepeatedAsPlusZeroAndAnEmptyPerSampleBlockSetsOnlyTheStride)
{
    DriverRig rig(1);
    rig.setFilterType(SvfFilterAtomProcessor::BYPASS);
    // Minus zero is the one input for which the mono constant copy is not byte for byte, because
    // its sign is lost when the frame is repeated.
    rig.input().setConstant(-0.0f);
    rig.run();
    for (std::uint32_t k = 0; k < engine::AudioBuffer::VECTOR_FLOATS; ++k) {
        // signbit is needed here, since -0.0f == 0.0f would hold either way.
        EXPECT_FALSE(std::signbit(rig.output().getSamples()[k])) << k;
    }

    DriverRig stereo(2);
    stereo.setFilterType(SvfFilterAtomProcessor::BYPASS);
    stereo.fillInput(true);
    stereo.run();
    // Taken after a constant block, so it records what the output held before the empty one.
    const std::vector<float> before(stereo.output().getSamples(), stereo.output().getSamples() + 2 * BLOCK);
    // The input now differs from the output and is per-sample. With 0 frames nothing may be
    // copied, yet the stride must change from 0 to 2, because readers take the layout from it.
    stereo.fillInput(false);
    stereo.context().blockFrames = 0;
    stereo.run();
    EXPECT_EQ(stereo.output().getStride(), 2);
    EXPECT_TRUE(sameBytes(stereo.output().getSamples(), before.data(), before.size()));
}

TEST(SvfFilterBlockDriverTest, AnInputNarrowerThanTheOutputFillsItsChannelsAndAMonoOneFillsEvery)
{
    for (const std::uint32_t inputChannels : {1u, 2u}) {
        SCOPED_TRACE(std::to_string(inputChannels) + " input channels");
        // The output keeps 4 channels while the input has 1 or 2, so the driver has to widen each
        // frame.
        DriverRig rig(4, inputChannels);
        rig.setFilterType(SvfFilterAtomProcessor::BYPASS);
        rig.fillInput(false);
        rig.run();
        const float* in = rig.input().getSamples();
        const float* out = rig.output().getSamples();
        ASSERT_EQ(rig.output().getStride(), 4);
        for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
            for (std::uint32_t channel = 0; channel < 4; ++channel) {
                // For frame 1, a mono input gives in[1] on all four channels. A stereo input gives
                // in[2] and in[3] on the first two and 0 on the others.
                const float expected = inputChannels == 1 ? in[frame]
                                       : channel < inputChannels ? in[frame * inputChannels + channel]
                                                                 : 0.0f;
                ASSERT_EQ(out[frame * 4 + channel], expected) << "frame " << frame << ", channel " << channel;
            }
        }
        rig.fillInput(true);
        rig.run();
        EXPECT_EQ(rig.output().getStride(), 0);
        // With 4 channels the second frame of the vector starts at float 4 and has to repeat the
        // first one.
        EXPECT_EQ(rig.output().getSamples()[4], rig.output().getSamples()[0]);
    }
}

/// A kernel that writes its mark into the output and leaves the state that a test gave it.
struct TestKernels {
    // The members are static because a kernel is a plain function pointer and cannot carry data of
    // its own. They outlive each test, so a test has to set them before it relies on them.
    static inline std::array<float, SvfFilterAtomProcessor::STATE_FLOATS> state{};
    static inline int runs = 0;

    static void kernel(SvfFilterAtomProcessor& filter, const engine::Context*)
    {
        ++runs;
        // Stands in for the result of a filter run: whatever state a test prepared is what the
        // driver finds after the kernel returns.
        std::copy(state.begin(), state.end(), filter.getFilterState());
        auto* output = static_cast<engine::AudioBuffer*>(filter.getOutport(0)->getOwnBuffer());
        // A constant 42 is not among the inputs used here, so the output tells whether the
        // kernel's result or the copied input was kept.
        output->setConstant(42.0f);
    }
    static SvfFilterAtomProcessor::Kernel kernelFor(std::int32_t value) noexcept
    {
        // Value 0 alone has a kernel; any other type takes the pass-through.
        return value == 0 ? &kernel : nullptr;
    }
};

TEST(SvfFilterBlockDriverTest, AnEmptyStreamKeepsTheValueOfTheBlockBeforeAndAnOpenInputReadsSilence)
{
    DriverRig rig(2);
    rig.fillInput(false);
    TestKernels::state.fill(0.0f);
    TestKernels::runs = 0;
    // Drives one block with the test table instead of the filter's chosen member and returns the
    // running total, so an unchanged number means that no kernel ran.
    const auto runs = [&] {
        rig.filter().driveBlock<TestKernels>(&rig.context());
        return TestKernels::runs;
    };
    rig.setFilterType(std::nullopt);
    // Before the first event there is no value to hold, and the driver starts from bypass rather
    // than from type 0, which has a kernel.
    EXPECT_EQ(runs(), 0) << "before any value: bypass";
    rig.setFilterType(0);
    EXPECT_EQ(runs(), 1);
    rig.setFilterType(std::nullopt);
    EXPECT_EQ(runs(), 2) << "the type's last value holds";
    rig.setActive(false);
    EXPECT_EQ(runs(), 2);
    // The switch was last read as off, so an empty stream must keep it off. Falling back to on
    // would raise the count to 3.
    rig.emptyActive();
    EXPECT_EQ(runs(), 2) << "the switch's last value holds";
    rig.setActive(true);
    EXPECT_EQ(runs(), 3);

    rig.setFilterType(SvfFilterAtomProcessor::BYPASS);
    // With the inport open there is no buffer to copy, so the output has to become constant
    // silence instead of keeping the previous block.
    rig.filter().disconnectInport(SvfFilterAtomProcessor::INPUT_INPORT);
    rig.run();
    EXPECT_EQ(rig.output().getStride(), 0);
    EXPECT_EQ(rig.output().getSamples()[0], 0.0f);
    EXPECT_EQ(rig.output().getSamples()[7], 0.0f);
}

// The kernels of each filter type are the table's: a kind's count of distinct kernels is the count of settings
// it depends on.
TEST(SvfFilterBlockDriverTest, TheDispatchTableNamesOneKernelPerSettingThatTheTypeDependsOn)
{
    // 60 is 3 layouts × 4 factors × 5 nonlinearities. A bell ignores the factor, 3 × 5 = 15, and a
    // shelf ignores the nonlinearity, 3 × 4 = 12. The three kinds with 9 ignore the nonlinearity
    // and share one kernel for factors 1 and 2, so 3 × 3 = 9.
    const std::map<SvfFilterKind, std::size_t> expectedKernels{
        {SvfFilterKind::LOWPASS12, 60}, {SvfFilterKind::HIGHPASS12, 60}, {SvfFilterKind::BANDPASS, 60},
        {SvfFilterKind::BELL, 15},      {SvfFilterKind::NOTCH, 60},      {SvfFilterKind::LOW_SHELF, 12},
        {SvfFilterKind::HIGH_SHELF, 12}, {SvfFilterKind::ALLPASS, 60},   {SvfFilterKind::LOWPASS24, 9},
        {SvfFilterKind::HIGHPASS24, 9}, {SvfFilterKind::BANDPASS12, 9},
    };
    std::map<SvfFilterKind, std::vector<SvfKernelChoice>> kernels;
    const auto layouts = {SvfChannelLayout::FOUR_CHANNELS, SvfChannelLayout::TWO_CHANNELS, SvfChannelLayout::ONE_CHANNEL};
    for (const SvfChannelLayout layout : layouts) {
        for (std::int32_t factor = 1; factor <= 4; ++factor) {
            for (std::int32_t ordinal = 0; ordinal <= 4; ++ordinal) {
                const auto nonlinearity = static_cast<SvfNonlinearity>(ordinal);
                // These values have no kernel under any setting: some are gaps within the range of
                // types, while -1 and 99 lie outside it.
                for (const std::int32_t value : {-1, 9, 10, 13, 14, 15, 16, 17, 18, 99}) {
                    EXPECT_EQ(svfKernelChoice(value, layout, factor, nonlinearity).kind, SvfFilterKind::NONE) << value;
                }
                for (std::int32_t value = 0; value < SvfFilterAtomProcessor::FILTER_VALUES; ++value) {
                    const SvfKernelChoice choice = svfKernelChoice(value, layout, factor, nonlinearity);
                    if (choice.kind != SvfFilterKind::NONE) {
                        // The layout is kept in each choice that names a kernel, even where the
                        // factor or nonlinearity is folded away.
                        EXPECT_EQ(choice.layout, layout);
                    }
                    auto& seen = kernels[choice.kind];
                    // Combinations that fold to the same choice compare equal and are stored once,
                    // so the size of the list is the number of distinct kernels.
                    if (std::find(seen.begin(), seen.end(), choice) == seen.end()) {
                        seen.push_back(choice);
                    }
                }
            }
        }
        const auto full = [&](std::int32_t value, std::int32_t factor) {
            return svfKernelChoice(value, layout, factor, SvfNonlinearity::TANH);
        };
        EXPECT_EQ(full(12, 1), full(12, 2)) << "factors 1 and 2 run one 24 dB family kernel";
        EXPECT_NE(full(12, 2), full(12, 3));
        EXPECT_EQ(full(3, 1), full(3, 4)) << "one bell kernel for every factor";
        EXPECT_NE(full(0, 1), full(0, 2));
        // A type that ignores the nonlinearity has to give the same choice for TANH and
        // SOFT_LIMIT, otherwise identical kernels would be built twice.
        EXPECT_EQ(full(5, 2), svfKernelChoice(5, layout, 2, SvfNonlinearity::SOFT_LIMIT));
    }
    // Types without a kernel were collected under NONE and would spoil both the total and the
    // count of kinds.
    kernels.erase(SvfFilterKind::NONE);
    std::size_t total = 0;
    for (const auto& [kind, count] : expectedKernels) {
        // Looking up a kind that was never seen inserts an empty list, so a missing kind fails
        // here with 0.
        EXPECT_EQ(kernels[kind].size(), count) << static_cast<int>(kind);
        total += kernels[kind].size();
    }
    // Five kinds with 60 make 300, the bell adds 15, two shelves 24 and three kinds with 9 add 27,
    // which gives 366.
    EXPECT_EQ(total, 366u);
    // Catches a kind that the table produces but the expected map does not list.
    EXPECT_EQ(kernels.size(), expectedKernels.size());

    using Table = SvfKernelTable<SvfChannelLayout::TWO_CHANNELS, 1, SvfNonlinearity::HARD_CLIP>;
    EXPECT_EQ(Table::kernelFor(SvfFilterAtomProcessor::BYPASS), nullptr);
    EXPECT_EQ(Table::kernelFor(-1), nullptr);
    // One past the last type is the first index outside the table and must give null, not a read
    // beyond its end.
    EXPECT_EQ(Table::kernelFor(SvfFilterAtomProcessor::FILTER_VALUES), nullptr);
}

// A NaN or infinity left in the state would feed into every later block, so the driver checks the
// state after the kernel has run. If any float is not finite, it zeroes the whole state and
// replaces the kernel's output with the input.
TEST(SvfFilterBlockDriverTest, AStateThatTurnsNonFiniteAnywhereIsClearedAndTheBlockPassesThrough)
{
    DriverRig rig(2);
    rig.setFilterType(0);
    rig.fillInput(false);
    struct Case {
        const char* what;
        std::uint32_t index;
        float value;
    };
    // The bad value moves through the first lane, the second lane, index 4 and index 19, so a
    // check that looked at one lane or one vector would miss some rows. The finite row comes last
    // and shows that an ordinary state is kept.
    for (const Case& row : {Case{"NaN in lane 0", 0, NOT_A_NUMBER}, Case{"+inf in lane 0", 0, INFINITE},
                            Case{"-inf in lane 0", 0, -INFINITE}, Case{"NaN in channel 1's lane", 1, NOT_A_NUMBER},
                            Case{"+inf in s1", 4, INFINITE}, Case{"NaN in the last vector", 19, NOT_A_NUMBER},
                            Case{"finite", 0, 3.0f}}) {
        SCOPED_TRACE(row.what);
        // The other floats are finite and not zero, so a cleared state can be told from one where
        // only the bad float was reset.
        TestKernels::state.fill(0.5f);
        TestKernels::state[row.index] = row.value;
        TestKernels::runs = 0;
        rig.filter().driveBlock<TestKernels>(&rig.context());
        EXPECT_EQ(TestKernels::runs, 1);
        const bool finite = std::isfinite(row.value);
        for (std::uint32_t k = 0; k < SvfFilterAtomProcessor::STATE_FLOATS; ++k) {
            // A single bad float costs the whole state: the expectation is 0 for every index, not
            // just for row.index.
            const float expected = finite ? TestKernels::state[k] : 0.0f;
            ASSERT_EQ(rig.filter().getFilterState()[k], expected) << k;
        }
        if (finite) {
            EXPECT_EQ(rig.output().getSamples()[0], 42.0f) << "the kernel's output stays";
        } else {
            // The kernel had made the output constant, with a stride of 0. A stride of 2 shows
            // that the pass-through rewrote the layout as well as the 64 samples.
            EXPECT_EQ(rig.output().getStride(), 2);
            EXPECT_TRUE(sameBytes(rig.output().getSamples(), rig.input().getSamples(), 2 * BLOCK));
        }
    }

    // The type stream still names value 0, which has a kernel, so the switch alone is what keeps
    // it from running.
    rig.setActive(false);
    TestKernels::runs = 0;
    rig.filter().driveBlock<TestKernels>(&rig.context());
    EXPECT_EQ(TestKernels::runs, 0) << "switched off, no kernel runs";
}

} // namespace
} // namespace kst::common_atoms::svf_driver_tests
