/*
 * Drives the lightweight oscilloscope node through blocks of a known ramp and checks the frames it
 * publishes. The rig connects the signals, then on demand a gate, a trigger and a points-interval
 * input, whose port numbers follow the signal count. Each block fills the signals, runs the node
 * and takes the ready frame, which frees the record for the next one. With the gate absent or on,
 * the capture rolls; with it off, captures start at triggers. Other tests cover capacity, port
 * numbering, allocation and how the atom finds its record's size.
 */
#include "engine/analysis/OscilloscopeNodes.h"

#include "engine/analysis/tests/AnalysisModel.h"
#include "engine/analysis/tests/ScopeRig.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/EventRecords.h"
#include "engine/model/core/EngineSharedMemoryHelper.h"
#include "engine/model/core/LightweightOscilloscopeAtom.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <typeinfo>
#include <vector>

namespace kst::core::tests {
namespace {

using Light = LightweightOscilloscopeNode;

/// The record of 16 + 800 bytes, two signals (the frame counter and its negative), 100 points requested.
class LightRig : public ScopeRig<Light> {
public:
    // headerSize is the size the front end states and resolvedSize the one the engine settled on;
    // they are separate so that tests can make them disagree.
    explicit LightRig(std::size_t headerSize = 816, std::int32_t signals = 2, std::size_t resolvedSize = 816)
        : ScopeRig<Light>(816, headerSize, signals, resolvedSize)
    {
        // More than the 50 points that fit for two signals, so by default the record limits the
        // capacity, not the request.
        write<std::uint32_t>(Light::REQUESTED_OFFSET, 100);
        for (std::int32_t j = 0; j < signals; ++j) {
            connect(static_cast<std::uint32_t>(j));
        }
    }
    std::uint32_t signals() { return static_cast<std::uint32_t>(node().getSignals()); }
    // The port is connected on first use, so a test that never calls this sees the node without a
    // gate. The entry stays in the buffer and holds for later blocks until replaced.
    void gate(bool running)
    {
        if (!mGate) {
            connect(signals());
            mGate = true;
        }
        auto& events = this->events<engine::BoolEvent>(signals());
        events.clear();
        events.add({0, static_cast<std::uint8_t>(running ? 1 : 0)});
    }
    // Takes whole frames of the next block and turns them into event times of 1/256 frame. An
    // empty list still connects the port, giving a trigger input on which nothing happens.
    void trigger(std::vector<std::int32_t> frames)
    {
        if (!mTrigger) {
            connect(signals() + 1);
            mTrigger = true;
        }
        auto& events = this->events<engine::Event>(signals() + 1);
        events.clear();
        for (const std::int32_t frame : frames) {
            events.add({frame * 256});
        }
    }
    // As with the gate, the value stays in force for later blocks.
    void framesPerPoint(std::int32_t frames)
    {
        if (!mFramesPerPoint) {
            connect(signals() + 2);
            mFramesPerPoint = true;
        }
        auto& events = this->events<engine::IntEvent>(signals() + 2);
        events.clear();
        events.add({0, frames});
    }
    /// One block, then the ready frame taken.
    TakenFrame block()
    {
        for (std::uint32_t j = 0; j < signals(); ++j) {
            // A ramp makes each point's minimum and maximum name the frames it covers; the negated
            // copy tells signal 1 from signal 0.
            fill(j, [j](std::int64_t t) { return j == 0 ? static_cast<float>(t) : -static_cast<float>(t); });
        }
        run();
        // Triggers belong to one block; left in the buffer, they would fire again in the next.
        if (mTrigger) {
            events<engine::Event>(signals() + 1).clear();
        }
        return take(Light::COUNT_OFFSET, Light::HEADER_SIZE, signals());
    }
    // This is the generation in the record, which can lag behind the node's own while a capture is
    // unpublished.
    std::uint32_t generation() { return read<std::uint32_t>(Light::GENERATION_OFFSET); }

private:
    bool mGate = false;
    bool mTrigger = false;
    bool mFramesPerPoint = false;
};

/// Point k of signal 0 of a frame with two signals.
ScopePoint pointOf(const TakenFrame& frame, std::size_t k)
{
    // Points are interleaved by signal, so point k of signal 0 is at 2k and that of signal 1 at 2k
    // + 1.
    return frame.points.at(2 * k);
}

// A point takes 8 bytes per signal after the 16-byte header, and the result is rounded down.
TEST(LightweightOscilloscopeNodeTest, TheCapacityFollowsTheSignalsAndTheRecordsSize)
{
    struct Case {
        std::int32_t signals;
        std::size_t size;
        std::int32_t capacity;
    };
    // Two signals in 816 bytes give 800 / 16 = 50 points. Four signals need 32 bytes a point, so
    // 48 bytes hold one and 47 none. Three in 0xFFFFFF bytes give 16777199 / 24, rounded down to
    // 699049. Sizes up to the header and signal counts below one give 0.
    for (const Case& test : {Case{2, 816, 50}, Case{1, 816, 100}, Case{4, 48, 1}, Case{4, 47, 0}, Case{0, 816, 0},
                             Case{-1, 816, 0}, Case{1, 8, 0}, Case{1, 16, 0}, Case{3, 0xFFFFFF, 699049}}) {
        EXPECT_EQ(Light::capacityOf(test.signals, test.size), test.capacity) << test.signals << " " << test.size;
    }
}

TEST(LightweightOscilloscopeNodeTest, RollingAddsAPointEveryFramesPerPointAndPublishesTheNewestOldestFirst)
{
    LightRig scope;
    TakenFrame first = scope.block();
    EXPECT_EQ(scope.node().getCapacity(), 50) << "of the 100 requested";
    // Connecting the first of two signals reset the capture: a point every 128 frames from the start.
    ASSERT_EQ(first.count, 4);
    EXPECT_EQ(pointOf(first, 0).minimum, 0.0f);
    EXPECT_EQ(pointOf(first, 0).maximum, 127.0f);
    EXPECT_EQ(pointOf(first, 1).minimum, 128.0f);
    EXPECT_EQ(pointOf(first, 1).maximum, 255.0f);
    EXPECT_EQ(first.points[3].minimum, -255.0f) << "signal 1's pair follows signal 0's";
    EXPECT_EQ(scope.read<std::uint8_t>(Light::RUNNING_OFFSET), 1);
    const std::uint32_t generation = scope.generation();

    TakenFrame full;
    // Fourteen blocks make 56 points for a ring of 50, so the first six drop out and the oldest
    // left starts at frame 6 * 128 = 768.
    for (int b = 0; b < 13; ++b) {
        full = scope.block();
    }
    ASSERT_EQ(full.count, 50);
    EXPECT_EQ(pointOf(full, 49).maximum, 14 * 512.0f - 1.0f) << "the newest last";
    EXPECT_EQ(pointOf(full, 0).minimum, 14 * 512.0f - 50 * 128.0f);
    EXPECT_EQ(scope.generation(), generation) << "the same capture";

    // Clearing starts a new capture with a new generation, so old and new points are not taken for
    // one curve.
    scope.node().clearAllBuffers();
    TakenFrame reset = scope.block();
    ASSERT_EQ(reset.count, 4) << "a reset capture's first point after 128 frames";
    EXPECT_EQ(pointOf(reset, 0).minimum, 14 * 512.0f);
    EXPECT_EQ(pointOf(reset, 0).maximum, 14 * 512.0f + 127.0f);
    EXPECT_NE(scope.generation(), generation);

    const std::uint32_t before = scope.generation();
    // A changed request takes effect in the next block: the ring is resized and emptied, and the
    // generation goes up by one.
    scope.write<std::uint32_t>(Light::REQUESTED_OFFSET, 20);
    TakenFrame cleared = scope.block();
    EXPECT_EQ(scope.node().getCapacity(), 20);
    EXPECT_EQ(cleared.count, 4) << "the ring cleared";
    EXPECT_EQ(scope.generation(), before + 1);

    // This block brings the ring from 4 points to 8. The longer interval then adds 512 / 256 = 2,
    // and the total of 10 shows that changing it keeps the ring's contents.
    scope.block();
    scope.framesPerPoint(256);
    EXPECT_EQ(scope.block().count, 10) << "two points a block";
    // Without the input the interval returns to its default of 128 frames.
    scope.node().connectInport(scope.signals() + 2, nullptr);
    EXPECT_EQ(scope.node().getFramesPerPoint(), 128);
}

// With the gate off a capture runs from a trigger until the ring is full; a long one is also
// published on the way.
TEST(LightweightOscilloscopeNodeTest, OneShotCapturesStartAtATriggerAndPublishWhenFullOrWhileALongOneFills)
{
    LightRig scope;
    scope.gate(false);
    scope.trigger({});
    scope.block();
    EXPECT_EQ(scope.node().getState(), Light::CAPTURING) << "a new ring starts capturing";
    // Clearing drops the capture that a new ring starts by itself, so that the next one depends on
    // a trigger.
    scope.node().clearAllBuffers();
    EXPECT_EQ(scope.block().count, -1) << "waiting for a trigger";
    // This is the third block, which starts at frame 1024, so the first trigger falls on 1024 +
    // 100 = 1124 and the one at 200 must be ignored.
    scope.trigger({100, 200});
    scope.block();
    // Read from the node, as the running capture has not reached the record yet.
    const std::uint32_t generation = scope.node().getGeneration();
    EXPECT_EQ(scope.node().getState(), Light::CAPTURING);
    TakenFrame capture;
    // The capture lasts 50 * 128 = 6400 frames, of which the trigger's block gave 412; the other
    // 5988 need twelve more blocks, so a limit of 14 leaves room for publishing.
    for (int b = 0; b < 14 && capture.count < 0; ++b) {
        // A trigger in the middle of a capture must not restart it.
        if (b == 3) {
            scope.trigger({50});
        }
        capture = scope.block();
    }
    ASSERT_EQ(capture.count, 50);
    EXPECT_EQ(pointOf(capture, 0).minimum, 1124.0f) << "from frame 100 of the trigger's block";
    EXPECT_EQ(pointOf(capture, 0).maximum, 1124.0f + 127.0f);
    EXPECT_EQ(pointOf(capture, 49).maximum, 1124.0f + 50 * 128.0f - 1.0f) << "later triggers passed over";
    EXPECT_EQ(scope.read<std::uint8_t>(Light::RUNNING_OFFSET), 0);
    EXPECT_EQ(scope.read<std::uint32_t>(Light::GENERATION_OFFSET), generation);
    EXPECT_EQ(scope.node().getState(), Light::WAITING);

    // 50 points of 1,024 frames last over half a second: published as they fill.
    scope.framesPerPoint(1024);
    scope.trigger({0});
    std::vector<std::int32_t> counts;
    for (int b = 0; b < 5; ++b) {
        counts.push_back(scope.block().count);
    }
    // A point of 1024 frames is finished in every second block. The first frame is published with
    // 0 points, which is not the -1 of a block without a frame.
    EXPECT_EQ(counts, (std::vector<std::int32_t>{0, 1, 1, 2, 2}));

    // The gate back on rolls again.
    scope.gate(true);
    const TakenFrame rolling = scope.block();
    // The third point completes after 6 * 512 = 3072 frames, so opening the gate carried the
    // unfinished capture on rather than clearing it.
    EXPECT_EQ(rolling.count, 3);
    EXPECT_EQ(scope.read<std::uint8_t>(Light::RUNNING_OFFSET), 1);
}

// A finished capture must outlast a record that cannot be written yet.
TEST(LightweightOscilloscopeNodeTest, ABusyRecordKeepsTheCompletedCaptureForTheNextBlock)
{
    LightRig scope;
    scope.gate(false);
    scope.trigger({0});
    // 6400 frames end halfway through the thirteenth block, after which the capture is complete
    // but still unpublished.
    for (int b = 0; b < 13; ++b) {
        scope.block();
    }
    ASSERT_EQ(scope.node().getState(), Light::COMPLETE);
    // The record's first byte is its state: 2 makes it busy for the node, and 0 below frees it
    // again.
    scope.write<std::uint8_t>(0, 2);
    scope.block();
    EXPECT_EQ(scope.node().getState(), Light::COMPLETE);
    scope.write<std::uint8_t>(0, 0);
    EXPECT_EQ(scope.block().count, 50);
}

TEST(LightweightOscilloscopeNodeTest, NoRoomNoSignalOrASizeBeyondTheResolvedOneCapturesNothingBeyondIt)
{
    struct Case {
        const char* name;
        std::size_t headerSize;
        std::int32_t signals;
        std::size_t resolvedSize;
        std::int32_t capacity;
    };
    // The smaller of the two sizes decides: a stated 100016 against a resolved 816 leaves 800 / 8
    // = 100 points, and a resolved 416 leaves 400 / 8 = 50.
    for (const Case& test : {Case{"header size 8", 8, 2, 816, 0}, Case{"no signal", 816, 0, 816, 0},
                             Case{"header past the resolved size", 100016, 1, 816, 100},
                             Case{"resolved smaller than the header", 816, 1, 416, 50}}) {
        SCOPED_TRACE(test.name);
        LightRig scope(test.headerSize, test.signals, test.resolvedSize);
        // A request above each expected capacity, so that only the sizes limit the result.
        scope.write<std::uint32_t>(Light::REQUESTED_OFFSET, 1000);
        scope.block();
        EXPECT_EQ(scope.node().getCapacity(), test.capacity);
        if (test.capacity == 0) {
            EXPECT_EQ(scope.state(), 0) << "nothing written";
            EXPECT_EQ(scope.read<std::uint32_t>(Light::GENERATION_OFFSET), 0u);
        }
    }
}

TEST(LightweightOscilloscopeNodeTest, TheInportsFollowTheSignalCountAndAnyOtherIndexIsNoPort)
{
    LightRig scope(816, 4);
    EXPECT_EQ(scope.node().getNumInports(), 7u);
    // Four signals come first, then gate, trigger and interval; indices 7 and 8 lie past the last
    // port and both report 30.
    const std::uint32_t kinds[] = {0, 0, 0, 0, 26, 8, 25, 30, 30};
    for (std::uint32_t index = 0; index < 9; ++index) {
        EXPECT_EQ(scope.node().getInportKind(index), kinds[index]) << index;
    }
    // Index 7 is the first one past the seven ports. Connecting or clearing such an index must
    // leave the node's real inputs as they were.
    scope.node().connectInport(7, &scope.connect(0));
    scope.node().connectInport(1000, nullptr);
    EXPECT_TRUE(scope.running());

    engine::Arguments count;
    count.addInt32(9);
    scope.node().handleMessage(Light::SIGNALS_MESSAGE, &count);
    EXPECT_EQ(scope.node().getSignals(), 4) << "at most four";
    engine::Arguments one;
    one.addInt32(1);
    scope.node().handleMessage(Light::SIGNALS_MESSAGE, &one);
    // One signal plus the three control ports, which move down to indices 1 to 3.
    EXPECT_EQ(scope.node().getNumInports(), 4u);
    scope.take(Light::COUNT_OFFSET, Light::HEADER_SIZE);
    scope.block();
    // A single signal fits (816 - 16) / 8 = 100 points, which is also the number requested.
    EXPECT_EQ(scope.node().getCapacity(), 100);
}

TEST(LightweightOscilloscopeNodeTest, TheProcessFunctionDoesNotAllocateAlsoWhenTheRequestChanges)
{
    LightRig scope;
    scope.fill(0, [](std::int64_t t) { return static_cast<float>(t); });
    scope.fill(1, [](std::int64_t t) { return static_cast<float>(t); });
    // Counting starts after the rig is built and the signals are filled, so the loop below holds
    // nothing but record writes and the node's own work.
    const engine::tests::AllocationCounter allocations;
    for (std::uint32_t b = 0; b < 8; ++b) {
        // The requests run from 10 to 45 in steps of 5: each differs from the one before and stays
        // below the 50 that fit, so the ring changes size in every block.
        scope.write<std::uint32_t>(Light::REQUESTED_OFFSET, 10 + 5 * b);
        scope.run();
        // Frees the record by hand, since taking the frame through the rig could allocate and
        // spoil the count.
        scope.write<unsigned char>(0, 0);
    }
    EXPECT_EQ(allocations.getCount(), 0u);
}

TEST_F(AnalysisModelTest, TheLightweightAtomResolvesItsRecordWithTheFrontEndsSizeInsideItsChunk)
{
    // A record of 816 bytes from here runs past 4096, so it crosses from one block of the chunk
    // into the next.
    constexpr std::int32_t OFFSET = 4000;
    struct Case {
        const char* name;
        std::int32_t handle;
        std::size_t headerSize;
        std::size_t resolved;
    };
    const std::size_t chunk = FrontEndMemory::BLOCK_SIZE * 8;
    // A size equal to the whole chunk cannot fit from offset 4000, and 8 bytes cannot hold the
    // header; both fall back to the header's size, which leaves no room for points. Without a
    // record the default size stands.
    for (const Case& test : {Case{"no record", -1, 0, Light::DEFAULT_RECORD_SIZE},
                             Case{"816 bytes", FrontEndMemory::handleOf(OFFSET), 816, 816},
                             Case{"past the chunk", FrontEndMemory::handleOf(OFFSET), chunk, Light::HEADER_SIZE},
                             Case{"smaller than the header", FrontEndMemory::handleOf(OFFSET), 8, Light::HEADER_SIZE}}) {
        SCOPED_TRACE(test.name);
        const std::uint64_t word = FrontEndMemory::headerWordOf(test.headerSize);
        // The size goes in the 8 bytes before the record, with other bits set above it, so the
        // engine has to mask them off.
        std::memcpy(mMemory.bytes(OFFSET) - 8, &word, 8);
        auto atom = newObject("kestrel_core.lightweight_oscilloscope_atom");
        // The count is set before the node is made, which takes it over: two signals and three
        // control ports make five.
        dynamic_cast<LightweightOscilloscopeAtom&>(*atom).setSignalsCount(2);
        auto helper = newHelper(test.handle, true);
        holdHelper(*atom, helper.get());
        auto* node = dynamic_cast<EngineObject&>(*atom).createNode<SharedMemoryAnalysisAtomNode>();
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(typeid(*node), typeid(Light));
        EXPECT_EQ(dynamic_cast<Light&>(*node).getSignals(), 2);
        EXPECT_EQ(node->getNumInports(), 5u);
        EXPECT_EQ(dynamic_cast<EngineSharedMemoryHelper&>(*helper).getRecordSize(), test.resolved);
        EXPECT_EQ(node->getRecord() != nullptr, test.handle != -1);
    }
}

} // namespace
} // namespace kst::core::tests
