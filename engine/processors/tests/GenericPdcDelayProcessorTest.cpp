/*
 * Checks a delay for event streams, whose times count in 1/256 frame from the start of a block.
 * NoteDelayRig adds events at absolute frames, runs the delay block by block and turns what
 * readers of the outport see back into absolute times, so that whole timelines can be compared.
 * Other tests drive the delay by hand with a Context and a source buffer, to reach the life cycle
 * of its ring, the overflow of that ring and streams that carry a value from block to block.
 */
#include "engine/processors/GenericPdcDelayProcessor.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace engine::tests {

namespace {

using NoteDelay = GenericPdcDelayProcessor<NoteEvent, EventOutport>;
using BoolDelay = GenericPdcDelayProcessor<BoolEvent, EventOutport>;
using BoolParameterDelay = GenericPdcDelayProcessor<BoolEvent, DiscreteParameterOutport>;

constexpr std::int32_t NOTE_STREAM = 12;

/// (absolute time in 1/256 frame, key) of every note event that readers of the outport saw.
using Timeline = std::vector<std::pair<std::int64_t, std::int32_t>>;

template <typename P>
std::unique_ptr<P> makeDelay()
{
    // The factory hands over a raw pointer that the caller owns; the cast holds because the
    // factory for P creates a P.
    return std::unique_ptr<P>(static_cast<P*>(ProcessorCreatorSingleton<P>::instance().create({})));
}

/// Runs a note delay in the harness with the given events (absolute frame, key, phase in 1/256 frame); between
/// runs, the test may change the delay.
struct NoteDelayRig {
    explicit NoteDelayRig(const TestSetup& setup) : harness(setup), delay(makeDelay<NoteDelay>())
    {
        source = &harness.addEventSource(NOTE_STREAM);
        delay->connectInport(0, source);
    }

    void add(std::uint64_t frame, std::int32_t key, std::int32_t phase = 0)
    {
        harness.addEvent(*source, frame, NoteEvent(phase, NoteEvent::NOTE_ON, 0, key, 1.0f));
    }

    // Returns only the events of this run, but at times counted from the harness's first frame: an
    // event at frame 46 of the block at 128 becomes (128 + 46) * 256 = 44544.
    Timeline run(std::uint64_t frames)
    {
        Timeline seen;
        harness.run(frames, [&](const Context& context) {
            {
                // The counter's scope ends before the timeline grows, so the timeline's own
                // allocations are not charged to the delay.
                const AllocationCounter counter;
                // A null function means there is nothing to process; the outport then resolves to
                // the source's own buffer, which is why the buffer is looked up anew after each
                // block.
                if (!delay->getProcessFunc().isNull()) {
                    delay->getProcessFunc()(&context);
                }
                allocations += counter.getCount();
            }
            const auto& events = *static_cast<const EventBuffer<NoteEvent>*>(delay->getOutport(0)->findBuffer());
            for (std::uint32_t i = 0; i < events.getCount(); ++i) {
                seen.emplace_back((context.samplePosition << 8) + events[i].time, events[i].key);
            }
        });
        return seen;
    }

    ProcessorHarness harness;
    std::unique_ptr<NoteDelay> delay;
    EventOutport* source;
    std::size_t allocations = 0;
};

TEST(GenericPdcDelayProcessorTest, FactoryTypeName)
{
    EXPECT_STREQ(ProcessorCreatorSingleton<NoteDelay>::instance().getTypeName(),
                 "N6engine24GenericPdcDelayProcessorINS_9NoteEventENS_12EventOutportEEE");
}

TEST(GenericPdcDelayProcessorTest, EveryEventLeavesItsDelayLaterInOrder)
{
    forEachSetup([](const TestSetup& setup) {
        NoteDelayRig rig(setup);
        std::mt19937 random(setup.splitSeed + 11);
        std::vector<std::uint64_t> frames(100);
        for (std::uint64_t& frame : frames) {
            // Frames reach 3999 at most, so with a delay of 100 the last event leaves by 4099,
            // within the 4200 frames run. Draws may coincide; such events must keep the order of
            // their keys.
            frame = random() % 4000;
        }
        std::sort(frames.begin(), frames.end());
        Timeline expected;
        for (std::int32_t key = 0; key < 100; ++key) {
            rig.add(frames[key], key);
            expected.emplace_back(static_cast<std::int64_t>(frames[key] + 100) << 8, key);
        }
        rig.delay->setDelay(100);
        EXPECT_EQ(rig.run(4200), expected);
        EXPECT_EQ(rig.allocations, 0u);
    });
}

TEST(GenericPdcDelayProcessorTest, PartCases)
{
    // Frame 10 of the second 64-frame block with delay 100 leaves at frame 46 of the block after.
    NoteDelayRig rig({48000.0, 64, 0});
    rig.delay->setDelay(100);
    rig.add(74, 1);
    EXPECT_EQ(rig.run(192), (Timeline{{(128 + 46) << 8, 1}}));
    // Frame 10.5 with delay 3 leaves at frame 13 exactly; two events of one frame keep their order.
    NoteDelayRig fraction({48000.0, 64, 0});
    fraction.delay->setDelay(3);
    fraction.add(10, 1, 128);
    fraction.add(10, 2, 0);
    // 3328 is 13 * 256. The exact sum for the first event would be 13.5 frames, or 3456, so the
    // fraction is dropped. The second event stays behind the first although its phase is earlier.
    EXPECT_EQ(fraction.run(64), (Timeline{{3328, 1}, {3328, 2}}));
}

TEST(GenericPdcDelayProcessorTest, DelayZeroLetsTheWaitingEventsOutAtTheNextBlocksStart)
{
    NoteDelayRig rig({48000.0, 64, 0});
    rig.delay->setDelay(100);
    rig.add(10, 1);
    rig.add(20, 2);
    rig.add(70, 3);
    EXPECT_EQ(rig.run(64), Timeline{});
    rig.delay->setDelay(0);
    // The ring must outlive the switch to 0 because events 1 and 2 still wait in it. They leave at
    // frame 64, ahead of event 3, which passes undelayed at 70.
    EXPECT_TRUE(rig.delay->hasRing());
    EXPECT_EQ(rig.run(64), (Timeline{{64 << 8, 1}, {64 << 8, 2}, {70 << 8, 3}}));
    // Afterwards the input is passed on as it is, at no cost.
    rig.add(130, 4);
    EXPECT_EQ(rig.run(64), (Timeline{{130 << 8, 4}}));
    EXPECT_TRUE(rig.delay->getProcessFunc().isNull());
    EXPECT_EQ(rig.delay->getOutport(0)->findBuffer(), rig.source->getBuffer());
}

TEST(GenericPdcDelayProcessorTest, NoRingAndNoWorkWithoutDelay)
{
    const TestEngine engine(64, 48000.0);
    auto delay = makeDelay<NoteDelay>();
    EventOutport source(createEventBuffer(NOTE_STREAM, 8));
    // Unconnected: an empty stream of its own.
    delay->refreshProcessFunc();
    // Even without a delay there is work to do here, as no source buffer exists that the outport
    // could resolve to.
    EXPECT_FALSE(delay->getProcessFunc().isNull());
    EXPECT_NE(delay->getOutport(0)->findBuffer(), nullptr);
    delay->connectInport(0, &source);
    delay->refreshProcessFunc();
    EXPECT_TRUE(delay->getProcessFunc().isNull());
    EXPECT_FALSE(delay->hasRing());
    EXPECT_EQ(delay->getOutport(0)->findBuffer(), source.getBuffer());
}

TEST(GenericPdcDelayProcessorTest, MessagesCarryTheirRingAndRefuseLongDelays)
{
    const TestEngine engine(64, 48000.0);
    auto delay = makeDelay<NoteDelay>();
    EXPECT_THROW(delay->makeDelayMessage(NoteDelay::MAX_DELAY + 1), base::core::RuntimeException);
    EXPECT_THROW(delay->setDelay(NoteDelay::MAX_DELAY + 1), base::core::RuntimeException);
    std::unique_ptr<Arguments> on = delay->makeDelayMessage(500);
    // Handled while no event waits, this message can take the ring away at once. With events
    // waiting the ring has to stay, as the test of delay zero shows.
    std::unique_ptr<Arguments> off = delay->makeDelayMessage(-20);
    {
        const AllocationCounter counter;
        delay->handleMessage(NoteDelay::SET_DELAY_MESSAGE, on.get());
        EXPECT_EQ(delay->getDelay(), 500);
        EXPECT_TRUE(delay->hasRing());
        delay->handleMessage(NoteDelay::SET_DELAY_MESSAGE, off.get());
        EXPECT_EQ(delay->getDelay(), 0);
        EXPECT_EQ(counter.getCount(), 0u);
    }
    // The empty ring left with the message that switched the delay off.
    EXPECT_FALSE(delay->hasRing());
}

TEST(GenericPdcDelayProcessorTest, AFullRingDropsTheNewestEvents)
{
    const TestEngine engine(512, 48000.0);
    auto delay = makeDelay<BoolDelay>();
    EventOutport source(createEventBuffer(BOOL_STREAM, 512));
    delay->connectInport(0, &source);
    // The limits are read from NoteDelay although a BoolDelay runs, so the test relies on both
    // instantiations having the same ones.
    delay->setDelay(NoteDelay::MAX_DELAY);
    Context context;
    context.blockFrames = 512;
    auto& events = *source.getEvents<BoolEvent>();
    for (int block = 0; block < 40; ++block) {
        // No harness refills the source here, so its buffer is emptied by hand; otherwise each
        // block's 500 events would pile onto those before.
        events.clear();
        for (std::int32_t i = 0; i < 500; ++i) {
            events.add(BoolEvent{i << 8, static_cast<std::uint8_t>(i & 1)});
        }
        delay->getProcessFunc()(&context);
    }
    // All 40 * 500 = 20000 events must be either waiting or dropped, so none may leave during the
    // 20480 frames run. One slot stays unused even when the ring is full, hence RING_SLOTS - 1.
    EXPECT_EQ(delay->getWaitingCount(), NoteDelay::RING_SLOTS - 1);
    EXPECT_EQ(delay->getDroppedCount(), 40u * 500u - (NoteDelay::RING_SLOTS - 1));
}

TEST(GenericPdcDelayProcessorTest, ValueStreamsStartUndelayedAndCarryTheirValue)
{
    const TestEngine engine(64, 48000.0);
    auto delay = makeDelay<BoolParameterDelay>();
    DiscreteParameterOutport source(createEventBuffer(BOOL_STREAM, 8));
    delay->connectInport(0, &source);
    delay->setDelay(10);
    Context context;
    context.blockFrames = 64;
    auto& in = *source.getEvents<BoolEvent>();
    const auto runBlock = [&](const std::vector<BoolEvent>& block) {
        // Has to come before the events are added: it opens the source's new block, into which the
        // last value of the previous one is carried.
        source.beginBlock();
        for (const BoolEvent& event : block) {
            in.add(event);
        }
        delay->getProcessFunc()(&context);
        std::vector<std::pair<std::int32_t, int>> out;
        const auto& events = *static_cast<const EventBuffer<BoolEvent>*>(delay->getOutport(0)->findBuffer());
        for (std::uint32_t i = 0; i < events.getCount(); ++i) {
            out.emplace_back(events[i].time, events[i].value);
        }
        return out;
    };
    using Values = std::vector<std::pair<std::int32_t, int>>;
    // The first value leaves at frame 0 despite the delay of 10, so readers have a value from the
    // start. The change at frame 60 is due at 70, beyond this 64-frame block, and waits.
    EXPECT_EQ(runBlock({{0, 1}, {60 << 8, 0}}), (Values{{0, 1}}));
    // The carried value of the input stays out of the ring; the change at 60 arrives at 70 = frame 6 here.
    EXPECT_EQ(runBlock({}), (Values{{CARRIED_VALUE_TIME, 1}, {6 << 8, 0}}));
    // The change that came out at frame 6 of the previous block is now the value carried.
    EXPECT_EQ(runBlock({}), (Values{{CARRIED_VALUE_TIME, 0}}));
}

} // namespace

} // namespace engine::tests
