// The three port observers' nodes over a node of their own outports and a helper whose record a test holds: the
// event activity's count down from 10, a value stream's record 0, the audio figures of mono, stereo and 64-bit
// buffers, the decimated scope across blocks with its wrap and limits, the constant flag, and what each writes
// without an observed node or a record.
#include "engine/routing/PortObserverNodes.h"
#include "engine/routing/tests/PortObserverTestNodes.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/node/ComponentNode.h"
#include "engine/node/SharedMemorySlotHolder.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <cstring>
#include <memory>
#include <vector>

namespace kst::core {
namespace {

// Not a multiple of the scope's 100-frame step: the first block gives entries at frames 0, 100 and
// 200, the second its first one at offset 44 (frame 300), so the step has to carry over between
// blocks.
constexpr std::uint32_t BLOCK = 256;

using tests::OutportsNode;
using tests::RecordHelper;

// The memory an observer writes into. It is prefilled with 0x5a so that an unwritten field stays
// recognizable: int32() then gives 0x5a5a5a5a, not a plausible 0. The readers use memcpy because
// the storage holds bytes, not objects of the types read.
struct Record {
    alignas(8) std::array<std::byte, AudioPortObserverNode::RECORD_BYTES> bytes;
    Record() { bytes.fill(std::byte{0x5a}); }
    std::int32_t int32() const
    {
        std::int32_t value;
        std::memcpy(&value, bytes.data(), sizeof(value));
        return value;
    }
    // Mean left, mean right, peak left, peak right, in that order; a mono buffer fills both sides.
    std::array<float, 4> figures() const
    {
        std::array<float, 4> values;
        std::memcpy(values.data(), bytes.data(), sizeof(values));
        return values;
    }
    // Ring position of the newest entry, not of the next one: it is 6 after six entries, which lie
    // at 1 to 6. Slot 0 is first filled by entry 1024.
    std::uint16_t index() const
    {
        std::uint16_t value;
        std::memcpy(&value, bytes.data() + AudioPortObserverNode::INDEX_OFFSET, sizeof(value));
        return value;
    }
    std::int8_t entry(std::uint32_t k) const
    {
        return static_cast<std::int8_t>(bytes[AudioPortObserverNode::RING_OFFSET + k]);
    }
    std::uint8_t constant() const { return static_cast<std::uint8_t>(bytes[AudioPortObserverNode::CONSTANT_OFFSET]); }
};

// Member order matters: record and observed stand before node because its initializer takes their
// addresses, and so they also outlive it. With withRecord false the helper returns a null slot
// address.
template <class Node>
struct ObserverRig {
    ObserverRig(std::vector<engine::Outport*> outports, std::int32_t portIndex, bool withRecord = true)
        : observed(std::move(outports)),
          node(nullptr, &observed, portIndex, new RecordHelper(withRecord ? record.bytes.data() : nullptr))
    {
        context.blockFrames = BLOCK;
        context.sampleRate = 48000.0;
        context.inverseSampleRate = 1.0 / 48000.0;
    }
    // Counts only what the node's own call allocates, summed over the blocks so that a test can
    // check it once.
    void observe()
    {
        const engine::tests::AllocationCounter counter;
        node.observe(&context);
        allocations += counter.getCount();
    }

    Record record;
    OutportsNode observed;
    Node node;
    engine::Context context;
    std::size_t allocations = 0;
};

TEST(PortObserverNodesTest, EventActivityCountsDownFromTenAfterTheLastEventAndAValueStreamStaysActive)
{
    engine::EventOutport notes(engine::createEventBuffer(engine::NOTE_PORT_CODE, 8));
    engine::DiscreteParameterOutport value(engine::createEventBuffer(engine::INT_VALUE_PORT_CODE, 4));
    value.getEvents<engine::IntEvent>()->add({engine::CARRIED_VALUE_TIME, 3});
    ObserverRig<EventPortObserverNode> rig({&notes, &value}, 0);
    ObserverRig<EventPortObserverNode> held({&notes, &value}, 1);
    std::vector<std::int32_t> read;
    for (int block = 0; block < 14; ++block) {
        // Without this the event of block 2 would still lie in the buffer in block 3. The value
        // stream is not emptied, so its record 0 keeps the other observer at 10.
        notes.getBuffer()->clear();
        if (block == 2) {
            notes.getBuffer()->appendRecord();
        }
        rig.observe();
        held.observe();
        read.push_back(rig.record.int32());
        EXPECT_EQ(held.record.int32(), 10) << block;
    }
    EXPECT_EQ(read, (std::vector<std::int32_t>{0, 0, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0}));
    EXPECT_EQ(rig.allocations, 0u);

    ObserverRig<EventPortObserverNode> none({&notes}, 3);
    none.observe();
    EXPECT_EQ(none.record.int32(), 0x5a5a5a5a) << "nothing observed, nothing written";
}

TEST(PortObserverNodesTest, ADiscreteParameterReadsRecordZerosIntOrBooleanValueAndZeroForAnythingElse)
{
    engine::DiscreteParameterOutport flag(engine::createEventBuffer(engine::BOOL_EVENT_PORT_CODE, 4));
    engine::DiscreteParameterOutport number(engine::createEventBuffer(engine::INT_VALUE_PORT_CODE, 4));
    engine::EventOutport floats(engine::createEventBuffer(9, 4));
    engine::AudioOutport audio(BLOCK, 1);
    flag.getEvents<engine::BoolEvent>()->add({engine::CARRIED_VALUE_TIME, 1});
    flag.getEvents<engine::BoolEvent>()->add({40, 0});
    number.getEvents<engine::IntEvent>()->add({0, -42});
    floats.getEvents<engine::FloatEvent>()->add({0, 5.0f});
    engine::DiscreteParameterOutport empty(engine::createEventBuffer(engine::INT_VALUE_PORT_CODE, 4));
    const std::vector<engine::Outport*> outports = {&flag, &number, &floats, &audio, &empty};
    // Index 0 finds two records, 1 and then 0, and gives 1: the first record counts, not the
    // latest. Indexes 2 to 4 name a float stream, an audio port and an empty stream; 5 and -1 name
    // no port. Their 0 is really written, since an untouched record would read 0x5a5a5a5a.
    const struct {
        std::int32_t index;
        std::int32_t value;
    } rows[] = {{0, 1}, {1, -42}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {-1, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index);
        ObserverRig<DiscreteParameterPortObserverNode> rig(outports, row.index);
        rig.observe();
        EXPECT_EQ(rig.record.int32(), row.value);
    }
    ObserverRig<DiscreteParameterPortObserverNode> unrecorded(outports, 0, false);
    unrecorded.observe();
}

TEST(PortObserverNodesTest, AudioFiguresScopeAndConstantFlagForEachBuffer)
{
    engine::AudioOutport mono(BLOCK, 1);
    mono.getBuffer()->setConstant(0.5f);
    ObserverRig<AudioPortObserverNode> constant({&mono}, 0);
    for (int block = 0; block < 2; ++block) {
        constant.observe();
    }
    EXPECT_EQ(constant.record.figures(), (std::array<float, 4>{0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(constant.record.constant(), 1);
    // 512 frames: entries at frames 0, 100, ..., 500, at indexes 1 to 6.
    EXPECT_EQ(constant.record.index(), 6);
    // 127 × 0.5 = 63.5, with the fraction cut off.
    for (std::uint32_t k = 1; k <= 6; ++k) {
        EXPECT_EQ(constant.record.entry(k), 63) << k;
    }
    EXPECT_EQ(constant.allocations, 0u);

    engine::AudioOutport stereo(BLOCK, 2);
    float* samples = stereo.getBuffer()->getSamples();
    // Left stays between -0.25 and -0.256. Right is 0.25 except for one frame of 0.75, which sets
    // the peak but hardly moves the mean: (255 × 0.25 + 0.75) / 256 = 0.251953125.
    for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
        samples[2 * frame] = -0.25f - 0.001f * static_cast<float>(frame % 7);
        samples[2 * frame + 1] = frame == 17 ? 0.75f : 0.25f;
    }
    stereo.getBuffer()->setStride(2);
    ObserverRig<AudioPortObserverNode> wide({&stereo}, 0);
    wide.observe();
    const std::array<float, 4> figures = wide.record.figures();
    EXPECT_LT(figures[0], -0.25f);
    EXPECT_NEAR(figures[1], 0.25f + 0.5f / BLOCK, 1e-6);
    EXPECT_EQ(figures[2], 0.0f) << "a left channel always negative peaks at 0";
    EXPECT_EQ(figures[3], 0.75f);
    EXPECT_EQ(wide.record.constant(), 0);
    // The scope follows the left channel: frame 0 gives 127 × -0.25 = -31.75, cut to -31, where a
    // mix with the right channel's 0.25 would give 0.
    EXPECT_EQ(wide.record.entry(1), static_cast<std::int8_t>(127.0f * samples[0]));

    engine::Audio64Outport precise(BLOCK, 2);
    auto* doubles = reinterpret_cast<double*>(precise.getBuffer()->getSamples());
    doubles[0] = 0.125;
    doubles[1] = -0.5;
    precise.getBuffer()->setStride(2);
    ObserverRig<AudioPortObserverNode> sixtyFour({&precise}, 0);
    sixtyFour.observe();
    EXPECT_EQ(sixtyFour.record.figures(), (std::array<float, 4>{0.125f, -0.5f, 0.125f, -0.5f}));

    ObserverRig<AudioPortObserverNode> none({&mono}, 1);
    none.observe();
    EXPECT_EQ(none.record.int32(), 0x5a5a5a5a);
    EXPECT_EQ(none.record.constant(), 0x5a);
}

TEST(PortObserverNodesTest, TheScopeTakes480EntriesASecondWrapsAfter1024AndKeepsItsLimits)
{
    engine::AudioOutport signal(BLOCK, 1);
    ObserverRig<AudioPortObserverNode> rig({&signal}, 0);
    std::uint32_t frame = 0;
    std::vector<std::int8_t> expected;
    // Each run of 100 frames holds one value, so an entry taken a frame early would show the
    // previous run. Scaled by 127, ±1.5 exceeds 8 bits, and NaN has no integer value; converting
    // either without limiting it first is undefined in C++.
    const auto valueAt = [](std::uint32_t f) {
        const std::uint32_t entry = f / 100;
        return entry % 3 == 0 ? 1.5f : entry % 3 == 1 ? -1.5f : std::numeric_limits<float>::quiet_NaN();
    };
    for (int block = 0; block < 1000; ++block) {
        for (std::uint32_t k = 0; k < BLOCK; ++k) {
            signal.getBuffer()->getSamples()[k] = valueAt(frame + k);
        }
        signal.getBuffer()->setStride(1);
        rig.observe();
        frame += BLOCK;
        if (frame == 48000) {
            EXPECT_EQ(rig.record.index(), 480);
        }
    }
    // Rounded up because frame 0 already gives an entry: 256000 frames make 2560 entries, which
    // leaves the index at 2560 % 1024 = 512.
    const std::uint32_t entries = (frame + 99) / 100;
    EXPECT_EQ(rig.record.index(), entries % 1024);
    // Walks back over one full ring; older entries are overwritten. Entries count from 1 and runs
    // from 0, so entry 2560 shows run 2559, a multiple of 3: 1.5, limited to 127.
    for (std::uint32_t back = 0; back < 1024; ++back) {
        const std::uint32_t entry = entries - back;
        const std::int8_t want = entry % 3 == 1 ? 127 : entry % 3 == 2 ? -128 : 0;
        ASSERT_EQ(rig.record.entry(entry % 1024), want) << back;
    }
}

} // namespace
} // namespace kst::core
