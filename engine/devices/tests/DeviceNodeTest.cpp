// The device node around contents that add 0.25 to their audio and pass their notes on, at 48 kHz in 256-frame
// blocks: the bypass crossfade and the contents' sleep, the dry path's delay, the engine-ready jump, the running
// flag, a device without contents, its outports, and the records it refuses. The on switch's stream is a
// discrete-parameter outport fed by hand, as the on switch's own node would feed it.
#include "engine/devices/AuxiliaryDeviceNodes.h"
#include "engine/devices/DeviceChainNode.h"
#include "engine/devices/tests/DeviceNodeFixtures.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Outport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kst::devices_test {
namespace {

TEST(DeviceNodeTest, DisablingFadesToTheInputOverTenMillisecondsThenTheContentsSleepUntilEnabled)
{
    DeviceRig rig({.engineReady = true});
    rig.setEnabledAt(0, true);
    rig.setEnabledAt(512, false);
    rig.setEnabledAt(256 * 6 + 100, true);
    const engine::tests::Recording& out = rig.recordAudio();
    rig.runBlocks(2);
    EXPECT_EQ(rig.contents().runs, 2);
    rig.runBlocks(4);
    constexpr float STEP = 1.0f / 480.0f;
    for (std::size_t frame = 0; frame < 256 * 6; ++frame) {
        float wet = 1.0f;
        if (frame >= 512) {
            wet = std::max(0.0f, 1.0f - STEP * static_cast<float>(frame - 511));
        }
        ASSERT_NEAR(out.at(frame, 1), rig.input(frame, 1) + 0.25f * wet, 2e-5f) << "frame " << frame;
    }
    // The fade ends within block 3 (frames 512 to 991); blocks 4 and 5 find it at 0 and stop the contents.
    EXPECT_EQ(rig.contents().runs, 4);
    EXPECT_FALSE(rig.contents().isStarted());
    EXPECT_EQ(rig.flag(), 1) << "a bypassed device still runs";
    // Enabling starts the contents in the block that carries the change.
    rig.runBlocks(1);
    EXPECT_EQ(rig.contents().runs, 5);
    EXPECT_TRUE(rig.contents().isStarted());
    EXPECT_EQ(rig.harness().getProcessAllocations(), 0u);
}

TEST(DeviceNodeTest, TenSecondsOfDirectCurrentToggledEveryTenthOfASecondNeverStepBeyondTheFade)
{
    DeviceRig rig({.engineReady = true, .dcLevel = 0.5f});
    constexpr std::uint64_t FRAMES = 480000;
    for (std::uint64_t frame = 0; frame < FRAMES; frame += 4800) {
        rig.setEnabledAt(frame, (frame / 4800) % 2 == 0);
    }
    const engine::tests::Recording& out = rig.recordAudio();
    rig.runBlocks(static_cast<int>(FRAMES / DeviceRig::FRAMES));
    float largestStep = 0.0f;
    for (std::size_t frame = 1; frame < FRAMES; ++frame) {
        largestStep = std::max(largestStep, std::abs(out.at(frame, 0) - out.at(frame - 1, 0)));
    }
    EXPECT_LE(largestStep, 0.25f / 480.0f + 1e-6f);
    EXPECT_GT(largestStep, 0.25f / 480.0f - 1e-6f) << "the switch faded";
    EXPECT_FLOAT_EQ(out.at(4799, 0), 0.75f);
    EXPECT_FLOAT_EQ(out.at(9599, 0), 0.5f);
    EXPECT_EQ(rig.harness().getProcessAllocations(), 0u);
}

TEST(DeviceNodeTest, TheDryPathCarriesTheContentsDelayForAudioAndNotes)
{
    for (const std::int32_t delay : {256, 0, 1000}) {
        SCOPED_TRACE(delay);
        DeviceRig rig({.engineReady = true, .hasNoteOutput = true});
        rig.sendDelay(delay);
        rig.setEnabledAt(0, false);
        rig.addNoteOnAt(10, 60);
        const engine::tests::Recording& out = rig.recordAudio();
        const std::vector<std::uint64_t> notes = rig.runBlocksCollectingNotes(6);
        for (std::size_t frame = 0; frame < 256 * 6; ++frame) {
            const float expected = frame >= static_cast<std::size_t>(delay) ? rig.input(frame - delay, 0) : 0.0f;
            ASSERT_EQ(out.at(frame, 0), expected) << "frame " << frame;
        }
        EXPECT_EQ(notes, std::vector<std::uint64_t>{10u + static_cast<std::uint64_t>(delay)});
        EXPECT_EQ(rig.device().getDryDelay(), delay);
    }
}

TEST(DeviceNodeTest, UntilTheEngineIsReadyTheInputPlaysWhateverTheSwitchSaysThenItFades)
{
    DeviceRig rig({.engineReady = false});
    rig.setEnabledAt(0, true);
    const engine::tests::Recording& out = rig.recordAudio();
    rig.runBlocks(2);
    for (std::size_t frame = 0; frame < 512; ++frame) {
        ASSERT_EQ(out.at(frame, 0), rig.input(frame, 0)) << "frame " << frame;
    }
    EXPECT_EQ(rig.contents().runs, 0);
    rig.sendBool(DeviceNode::ENGINE_READY_MESSAGE, true);
    // The on switch's value in force takes over at once; its changes fade from then on.
    rig.setEnabledAt(768, false);
    rig.runBlocks(2);
    EXPECT_NEAR(out.at(512, 0), rig.input(512, 0) + 0.25f, 2e-5f);
    EXPECT_NEAR(out.at(768, 0), rig.input(768, 0) + 0.25f * (1.0f - 1.0f / 480.0f), 2e-5f);
    EXPECT_NEAR(out.at(1000, 0), rig.input(1000, 0) + 0.25f * (1.0f - 233.0f / 480.0f), 2e-5f);
    EXPECT_EQ(rig.contents().runs, 2);
}

TEST(DeviceNodeTest, AnEngineNoLongerReadyJumpsToTheInputAgain)
{
    DeviceRig rig({.engineReady = true});
    rig.setEnabledAt(0, true);
    const engine::tests::Recording& out = rig.recordAudio();
    rig.runBlocks(1);
    EXPECT_NEAR(out.at(255, 0), rig.input(255, 0) + 0.25f, 2e-5f);
    rig.sendBool(DeviceNode::ENGINE_READY_MESSAGE, false);
    rig.runBlocks(1);
    for (std::size_t frame = 256; frame < 512; ++frame) {
        ASSERT_EQ(out.at(frame, 0), rig.input(frame, 0)) << "frame " << frame;
    }
}

TEST(DeviceNodeTest, AnInactiveDeviceIsNotRunItsFlagReadsZeroAndItsHeldNotesAreReleasedWhenItRunsAgain)
{
    DeviceRig rig({.engineReady = true, .hasNoteOutput = true});
    rig.setEnabledAt(0, true);
    rig.addNoteOnAt(3, 64);
    rig.runBlocks(1);
    EXPECT_TRUE(rig.device().getInputNoteMute().hasHeldNotes());
    EXPECT_EQ(rig.flag(), 1);

    rig.sendBool(DeviceNode::EFFECTIVE_ACTIVE_MESSAGE, false);
    EXPECT_TRUE(rig.device().getProcessFunc().isNull());
    EXPECT_EQ(rig.flag(), 0);
    EXPECT_FALSE(rig.contents().isStarted());
    rig.runBlocks(1);
    EXPECT_EQ(rig.contents().runs, 1);

    rig.sendBool(DeviceNode::EFFECTIVE_ACTIVE_MESSAGE, true);
    EXPECT_EQ(rig.flag(), 1);
    EXPECT_TRUE(rig.contents().isStarted());
    rig.runBlocks(1);
    EXPECT_FALSE(rig.device().getInputNoteMute().hasHeldNotes());
    EXPECT_EQ(rig.contents().noteOffs, 1) << "the contents heard the release";
}

TEST(DeviceNodeTest, NotesHeldWhenTheNoteInputGoesAreStillReleasedWhenTheDeviceIsDisabled)
{
    DeviceRig rig({.engineReady = true, .hasNoteOutput = true});
    rig.setEnabledAt(0, true);
    rig.addNoteOnAt(3, 64);
    rig.runBlocks(1);
    rig.device().connectInport(DeviceNode::NOTE_PORT, nullptr);
    rig.runBlocks(1);
    EXPECT_EQ(rig.contents().noteOffs, 0);
    rig.setEnabledAt(512, false);
    rig.runBlocks(1);
    EXPECT_EQ(rig.contents().noteOffs, 1) << "the mute without input still ends what it passed";
    EXPECT_FALSE(rig.device().getInputNoteMute().hasHeldNotes());
}

TEST(DeviceNodeTest, WithoutContentsTheInputPassesAndNotesComeOutDelayed)
{
    DeviceRig rig({.engineReady = true, .withContents = false});
    rig.sendDelay(128);
    rig.setEnabledAt(0, true);
    rig.addNoteOnAt(5, 60);
    const engine::tests::Recording& out = rig.recordAudio();
    const std::vector<std::uint64_t> notes = rig.runBlocksCollectingNotes(2);
    for (std::size_t frame = 0; frame < 512; ++frame) {
        ASSERT_EQ(out.at(frame, 1), rig.input(frame, 1)) << "frame " << frame;
    }
    EXPECT_EQ(notes, std::vector<std::uint64_t>{133u});
}

TEST(DeviceNodeTest, ClearingTheBuffersReleasesTheNotesTheDryPathHolds)
{
    DeviceRig rig({.engineReady = true, .hasNoteOutput = true, .withContents = false});
    rig.setEnabledAt(0, true);
    rig.addNoteOnAt(3, 64);
    rig.runBlocks(1);
    EXPECT_TRUE(rig.device().getNoteSwitch().hasHeldNotes());
    rig.device().clearAllBuffers();
    rig.runBlocks(1);
    EXPECT_FALSE(rig.device().getNoteSwitch().hasHeldNotes());
}

TEST(DeviceNodeTest, OutportsFollowTheOutputsAndTheDelay)
{
    struct Row {
        bool hasAudioOutput;
        bool hasNoteOutput;
        std::int32_t delay;
        bool audioPort;
        bool notePort;
    };
    const Row rows[] = {
        {true, true, 0, true, true},
        {false, false, 0, false, false},
        {false, false, 1, false, true},
        {true, false, 0, true, false},
    };
    for (const Row& row : rows) {
        DeviceRig rig({.engineReady = true, .hasNoteOutput = row.hasNoteOutput});
        rig.sendBool(DeviceNode::HAS_AUDIO_OUTPUT_MESSAGE, row.hasAudioOutput);
        rig.sendDelay(row.delay);
        EXPECT_EQ(rig.device().getOutport(0) != nullptr, row.audioPort) << row.delay;
        EXPECT_EQ(rig.device().getOutport(1) != nullptr, row.notePort) << row.delay;
        EXPECT_EQ(rig.device().getOutport(2), nullptr);
    }
}

TEST(DeviceNodeTest, ADelayRecordWithoutItsLinesChangesNothingAndLinesBeyondTheRangeAreNotBuilt)
{
    DeviceRig rig({.engineReady = true});
    rig.sendDelay(64);
    engine::Arguments plain;
    plain.addInt32(1 << 19);
    rig.device().handleMessage(DeviceNode::CONTENTS_DELAY_MESSAGE, &plain);
    rig.device().handleMessage(DeviceNode::CONTENTS_DELAY_MESSAGE, nullptr);
    EXPECT_EQ(rig.device().getDryDelay(), 64);
    EXPECT_ANY_THROW(static_cast<void>(rig.device().makeContentsDelayMessage((1 << 20) + 1)));
}

TEST(DeviceNodeTest, ReplacedContentsAreUnlinkedAndStoppedButNotDeleted)
{
    DeviceRig rig({.engineReady = true});
    rig.setEnabledAt(0, true);
    rig.runBlocks(1);
    AddingContents next;
    rig.sendContents(&next);
    EXPECT_EQ(rig.contents().getOwner(), nullptr);
    EXPECT_FALSE(rig.contents().isStarted());
    EXPECT_EQ(next.getOwner(), &rig.device());
    rig.runBlocks(1);
    EXPECT_EQ(rig.contents().runs, 1);
    EXPECT_EQ(next.runs, 1);
    rig.sendContents(nullptr);
    EXPECT_EQ(next.getOwner(), nullptr);
}

TEST(DeviceNodeTest, IdleContentsAndAnIdleMeterLetTheDeviceSleepAMeasuringMeterKeepsItAwake)
{
    DeviceRig rig({.engineReady = true, .withMeter = true});
    EXPECT_FALSE(rig.device().getProcessFunc().isNull());
    rig.contents().setIdle(true);
    EXPECT_TRUE(rig.device().getProcessFunc().isNull()) << "the meter measures nothing either";
    EXPECT_EQ(rig.flag(), 0);
    rig.contents().setIdle(false);
    EXPECT_EQ(rig.flag(), 1);

    // A meter that measures keeps the device running, its contents idle or not.
    DeviceRig measured({.engineReady = true, .withMeter = true, .meterMeasures = true});
    measured.contents().setIdle(true);
    EXPECT_FALSE(measured.device().getProcessFunc().isNull()) << "the meter still measures the device's output";
}

// A device whose contents fall asleep runs no block, yet whoever reads its note output in the next blocks must not
// hear the last block's notes again.
TEST(DeviceNodeTest, ADeviceThatStopsRunningLeavesNoNotesOfItsLastBlockInItsNoteOutput)
{
    DeviceRig rig({.engineReady = true, .hasNoteOutput = true});
    rig.setEnabledAt(0, true);
    rig.addNoteOnAt(3, 60);
    EXPECT_EQ(rig.runBlocksCollectingNotes(1), std::vector<std::uint64_t>{3u});
    rig.contents().setIdle(true);
    ASSERT_TRUE(rig.device().getProcessFunc().isNull());
    EXPECT_EQ(rig.runBlocksCollectingNotes(2), std::vector<std::uint64_t>{});
}

TEST(DeviceNodeTest, ARoutingChangeAfterBlocksAtRestTakesEffectInTheNextBlock)
{
    DeviceRig rig({.engineReady = true});
    rig.setEnabledAt(0, true);
    const engine::tests::Recording& out = rig.recordAudio();
    rig.runBlocks(2);
    // Without an audio output (and no notes) nothing needs the contents: they sleep from the next block.
    rig.sendBool(DeviceNode::HAS_AUDIO_OUTPUT_MESSAGE, false);
    int runs = rig.contents().runs;
    rig.runBlocks(2);
    EXPECT_EQ(rig.contents().runs, runs);
    EXPECT_FALSE(rig.contents().isStarted());
    rig.sendBool(DeviceNode::HAS_AUDIO_OUTPUT_MESSAGE, true);
    rig.runBlocks(1);
    // A note output: the contents' notes leave through the note switch from the next block.
    rig.sendBool(DeviceNode::HAS_NOTE_OUTPUT_MESSAGE, true);
    rig.addNoteOnAt(5 * 256 + 3, 60);
    EXPECT_EQ(rig.runBlocksCollectingNotes(1), (std::vector<std::uint64_t>{5 * 256 + 3}));
    // An engine no longer ready: the input itself from the next block, the contents left alone.
    rig.sendBool(DeviceNode::ENGINE_READY_MESSAGE, false);
    runs = rig.contents().runs;
    rig.runBlocks(1);
    EXPECT_EQ(rig.contents().runs, runs);
    for (std::size_t frame = 0; frame < 2 * 256; frame += 31) {
        ASSERT_FLOAT_EQ(out.at(frame, 0), rig.input(frame, 0) + 0.25f) << "frame " << frame;
    }
    for (std::size_t frame = 6 * 256; frame < 7 * 256; frame += 31) {
        ASSERT_FLOAT_EQ(out.at(frame, 0), rig.input(frame, 0)) << "frame " << frame;
    }
}

TEST(DeviceNodeTest, AValueCarriedOverAsTheOtherSelectionMovesADeviceAtRestThereInThatBlock)
{
    // A value stream may carry its value into a block as one record with no change marked. Carrying the other
    // selection than the one the device rests on, it jumps there in that block, whose contents still run, and
    // they sleep from the next.
    DeviceRig rig({.engineReady = true});
    rig.setEnabledAt(0, true);
    const engine::tests::Recording& out = rig.recordAudio();
    rig.runBlocks(3);
    auto& stream = static_cast<engine::EventOutport&>(*rig.device().getParts().enabled->asComponentNode()->getOutport(0));
    for (int block = 3; block < 5; ++block) {
        rig.harness().run(DeviceRig::FRAMES, [&rig, &stream](const engine::Context& context) {
            auto& values = *stream.getEvents<engine::BoolEvent>();
            values.clear();
            values.add({engine::CARRIED_VALUE_TIME, 0});
            rig.device().getProcessFunc()(&context);
        });
    }
    EXPECT_EQ(rig.contents().runs, 4);
    EXPECT_FALSE(rig.contents().isStarted());
    for (std::size_t frame = 0; frame < 5 * 256; frame += 7) {
        const float expected = rig.input(frame, 0) + (frame < 3 * 256 ? 0.25f : 0.0f);
        ASSERT_FLOAT_EQ(out.at(frame, 0), expected) << "frame " << frame;
    }
}

/// Audio out through a proxy that each run re-points, per its plan: at a buffer of in + 0.25, one of in + 0.5,
/// or at nothing readable.
class RetargetingContents final : public core::ComponentNode {
public:
    enum Target { QUARTER, HALF, NOWHERE };

    explicit RetargetingContents(std::vector<Target> plan)
        : mPlan(std::move(plan)), mQuarter(AddingContents::FRAMES, 2), mHalf(AddingContents::FRAMES, 2)
    {
        mOut.setNext(&mQuarter);
    }

    std::uint32_t getNumInports() const override { return 2; }
    std::uint32_t getNumOutports() const override { return 1; }
    engine::Outport* getOutport(std::uint32_t index) override { return index == 0 ? &mOut : nullptr; }
    void connectInport(std::uint32_t index, const engine::Outport* outport) override
    {
        if (index == 0) {
            mIn = outport;
        }
    }
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override
    {
        return engine::ProcessableAndProcessFunc::of(this, &RetargetingContents::process);
    }

private:
    void process(const engine::Context* context)
    {
        const auto* in = static_cast<const engine::AudioBuffer*>(mIn->findBuffer());
        for (engine::AudioOutport* target : {&mQuarter, &mHalf}) {
            const float offset = target == &mQuarter ? 0.25f : 0.5f;
            target->getBuffer()->setStride(2);
            for (std::uint32_t sample = 0; sample < context->blockFrames * 2; ++sample) {
                target->getBuffer()->getSamples()[sample] = in->getSamples()[sample] + offset;
            }
        }
        const Target next = mPlan[std::min(mRun++, mPlan.size() - 1)];
        mOut.setNext(next == QUARTER ? &mQuarter : next == HALF ? static_cast<engine::Outport*>(&mHalf) : &mNowhere);
    }

    std::vector<Target> mPlan;
    std::size_t mRun = 0;
    const engine::Outport* mIn = nullptr;
    engine::ProxyAudioOutport mOut;
    engine::ProxyAudioOutport mNowhere;
    engine::AudioOutport mQuarter;
    engine::AudioOutport mHalf;
};

TEST(DeviceNodeTest, ContentsThatRepointTheirOutputWithinTheirBlockAreReadWhereTheyLeftIt)
{
    // An output the contents' run may move is switched to after that run, so an unreadable one plays silence.
    using Target = RetargetingContents::Target;
    const std::vector<Target> plan = {Target::QUARTER, Target::HALF, Target::NOWHERE, Target::HALF, Target::QUARTER};
    DeviceRig rig({.engineReady = true});
    rig.setEnabledAt(0, true);
    RetargetingContents contents(plan);
    rig.sendContents(&contents);
    const engine::tests::Recording& out = rig.recordAudio();
    rig.runBlocks(static_cast<int>(plan.size()));
    for (std::size_t block = 0; block < plan.size(); ++block) {
        const float offset = plan[block] == Target::QUARTER ? 0.25f : 0.5f;
        for (std::size_t frame = block * 256; frame < (block + 1) * 256; frame += 37) {
            const float expected = plan[block] == Target::NOWHERE ? 0.0f : rig.input(frame, 0) + offset;
            ASSERT_FLOAT_EQ(out.at(frame, 0), expected) << "block " << block << ", frame " << frame;
        }
    }
    rig.sendContents(nullptr);
}

/// A device around adding contents with the outputs asked for, whose dry path delays by frames. enabled: the on
/// switch's node, none for a device always on.
core::NativeDeviceNode* newAddingDevice(AddingContents*& contents, std::int32_t delay, core::EngineObjectNode* enabled,
                                        bool hasAudioOutput, bool hasNoteOutput)
{
    core::DeviceNodeParts parts;
    parts.contents = contents = new AddingContents();
    parts.enabled = enabled;
    parts.engineReady = true;
    parts.hasAudioOutput = hasAudioOutput;
    parts.hasNoteOutput = hasNoteOutput;
    parts.contentsDelay = delay;
    auto* device = new core::NativeDeviceNode(nullptr, parts);
    device->refresh();
    return device;
}

/// An audio effect around adding contents, or one that also delays notes by frames (its dry path's delay).
core::NativeDeviceNode* newAddingEffectDevice(AddingContents*& contents, std::int32_t noteDelay,
                                              core::EngineObjectNode* enabled = nullptr)
{
    return newAddingDevice(contents, noteDelay, enabled, true, false);
}

TEST(DeviceNodeTest, ADeviceAtRestHearsNotesInTheBlockTheyReachIt)
{
    // A device at rest checks only what others may change between blocks; notes coming in are one such thing,
    // read from its input when run alone and taken from its chain's word in a chain, where they may come from
    // the chain's input or from a device before it that hands them on a block late.
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(AddingContents::FRAMES), 48000.0);
    // Per block: 'n' a note on, 'f' a note off, '.' none. The quiet blocks first let the device rest, the last
    // ones let it rest again once its note-off went through.
    const std::string played = "....n..f...";
    enum class Run { ALONE, FIRST_IN_A_CHAIN, AFTER_A_DELAYING_DEVICE };
    for (const Run run : {Run::ALONE, Run::FIRST_IN_A_CHAIN, Run::AFTER_A_DELAYING_DEVICE}) {
        SCOPED_TRACE(static_cast<int>(run));
        engine::AudioOutport input(AddingContents::FRAMES, 2);
        input.getBuffer()->setConstant(0.125f);
        engine::EventOutport notes(engine::createEventBuffer(12, 16));
        core::DeviceChainNode chain(nullptr, {});
        AddingContents* front = nullptr;
        AddingContents* atRest = nullptr;
        core::NativeDeviceNode* resting = nullptr;
        std::unique_ptr<core::NativeDeviceNode> alone;
        if (run == Run::ALONE) {
            alone.reset(resting = newAddingEffectDevice(atRest, 0));
            alone->connectInport(DeviceNode::AUDIO_PORT, &input);
            alone->connectInport(DeviceNode::NOTE_PORT, &notes);
        } else {
            if (run == Run::AFTER_A_DELAYING_DEVICE) {
                chain.addChildNode(0, newAddingEffectDevice(front, static_cast<std::int32_t>(AddingContents::FRAMES)), 0);
            }
            resting = newAddingEffectDevice(atRest, 0);
            chain.addChildNode(0, resting, run == Run::AFTER_A_DELAYING_DEVICE ? 1 : 0);
            chain.connectInport(core::DeviceChainNode::AUDIO_INPORT, &input);
            chain.connectInport(core::DeviceChainNode::NOTE_INPORT, &notes);
            chain.setInputActivity(core::DeviceChainNode::AUDIO_INPORT, true);
            chain.setInputActivity(core::DeviceChainNode::NOTE_INPORT, true);
        }
        engine::Context context;
        context.blockFrames = AddingContents::FRAMES;
        context.sampleRate = 48000.0;
        std::int32_t key = 60;
        std::vector<std::int32_t> keysPlayed(played.size(), -1);
        for (std::size_t block = 0; block < played.size(); ++block) {
            auto& events = *notes.getEvents<engine::NoteEvent>();
            events.clear();
            if (played[block] != '.') {
                key += played[block] == 'n' ? 1 : 0;
                const auto type = played[block] == 'n' ? engine::NoteEvent::NOTE_ON : engine::NoteEvent::NOTE_OFF;
                events.add(engine::NoteEvent(12 << 8, type, 0, key, 0.5f));
                keysPlayed[block] = key;
            }
            ++context.blockCounter;
            if (alone != nullptr) {
                alone->getProcessFunc()(&context);
            } else {
                chain.runIfChosen(&context);
            }
            // What reached the contents in this block: they pass it on.
            const auto& heard = *static_cast<engine::EventOutport*>(atRest->getOutport(1))->getEvents<engine::NoteEvent>();
            const bool late = run == Run::AFTER_A_DELAYING_DEVICE;
            const std::int32_t expected = !late ? keysPlayed[block] : block > 0 ? keysPlayed[block - 1] : -1;
            ASSERT_EQ(heard.getCount(), expected < 0 ? 0u : 1u) << "block " << block;
            if (expected >= 0) {
                EXPECT_EQ(heard[0].key, expected) << "block " << block;
            }
        }
        EXPECT_TRUE(resting->getInputNoteMute().isSettled()) << "the note was let go: the device may rest again";
    }
}

TEST(DeviceNodeTest, DevicesAtRestInAChainEachReadTheOneBefore)
{
    // Blocks at rest are nearly every block of a chain of audio effects: each device reads what the one before
    // it wrote in that block, and the chain's output is the last one's.
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(AddingContents::FRAMES), 48000.0);
    constexpr std::uint32_t FRAMES = AddingContents::FRAMES;
    engine::AudioOutport input(FRAMES, 2);
    core::DeviceChainNode chain(nullptr, {});
    for (std::size_t index = 0; index < 3; ++index) {
        AddingContents* contents = nullptr;
        chain.addChildNode(0, newAddingEffectDevice(contents, 0), index);
    }
    chain.connectInport(core::DeviceChainNode::AUDIO_INPORT, &input);
    chain.setInputActivity(core::DeviceChainNode::AUDIO_INPORT, true);
    engine::Context context;
    context.blockFrames = FRAMES;
    context.sampleRate = 48000.0;
    for (std::uint32_t block = 0; block < 6; ++block) {
        const std::vector<float> samples = engine::tests::makeNoise(2 * FRAMES, 11 + block, 0.5f);
        std::copy(samples.begin(), samples.end(), input.getBuffer()->getSamples());
        input.getBuffer()->setStride(2);
        ++context.blockCounter;
        chain.runIfChosen(&context);
        const auto& out = *static_cast<const engine::AudioBuffer*>(chain.getOutport(0)->findBuffer());
        for (std::uint32_t i = 0; i < 2 * FRAMES; i += 29) {
            ASSERT_FLOAT_EQ(out.getSamples()[i], samples[i] + 0.75f) << "block " << block << ", sample " << i;
        }
    }
}

TEST(DeviceNodeTest, AChainRunsADeviceOnlyWhileItChoosesToRun)
{
    // A chain runs each device as the device chose: one whose contents sleep is passed over, and its running
    // flag stays at 0, until its contents wake. Meanwhile it hands on what its contents give asleep, silence,
    // never the last block they made.
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(AddingContents::FRAMES), 48000.0);
    engine::AudioOutport input(AddingContents::FRAMES, 2);
    input.getBuffer()->setConstant(0.125f);
    core::DeviceChainNode chain(nullptr, {});
    AddingContents* first = nullptr;
    chain.addChildNode(0, newAddingEffectDevice(first, 0), 0);
    std::int32_t flag = -1;
    core::DeviceNodeParts parts;
    auto* second = new AddingContents();
    parts.contents = second;
    auto* helper = new core::EngineSharedMemoryHelperNode(nullptr);
    helper->setSlotAddress(&flag);
    parts.sharedMemoryHelper = helper;
    parts.engineReady = true;
    parts.hasAudioOutput = true;
    auto* sleeper = new core::NativeDeviceNode(nullptr, parts);
    sleeper->refresh();
    chain.addChildNode(0, sleeper, 1);
    chain.connectInport(core::DeviceChainNode::AUDIO_INPORT, &input);
    chain.setInputActivity(core::DeviceChainNode::AUDIO_INPORT, true);
    engine::Context context;
    context.blockFrames = AddingContents::FRAMES;
    context.sampleRate = 48000.0;
    const auto runBlocks = [&](int blocks) {
        for (int block = 0; block < blocks; ++block) {
            ++context.blockCounter;
            chain.runIfChosen(&context);
        }
    };
    // Blocks at rest first, so that a device passed over would have been at rest when it was run.
    runBlocks(4);
    EXPECT_EQ(second->runs, 4);
    EXPECT_EQ(flag, 1);
    second->setIdle(true);
    EXPECT_TRUE(sleeper->getProcessFunc().isNull());
    runBlocks(3);
    EXPECT_EQ(first->runs, 7);
    EXPECT_EQ(second->runs, 4);
    EXPECT_EQ(flag, 0) << "a device passed over does not run";
    const auto* out = static_cast<const engine::AudioBuffer*>(chain.getOutport(0)->findBuffer());
    ASSERT_NE(out, nullptr);
    const std::uint32_t samples = out->isConstant() ? 2 : 2 * AddingContents::FRAMES;
    EXPECT_EQ(std::count(out->getSamples(), out->getSamples() + samples, 0.0f), samples) << out->getSamples()[0];
    second->setIdle(false);
    runBlocks(2);
    EXPECT_EQ(second->runs, 6);
    EXPECT_EQ(flag, 1);
}

// A bypassed device whose contents fall asleep still owes the chain its dry path, delayed by the contents' latency:
// it runs the delay for as long as audio comes in or the delay still holds some, and only then sleeps, handing on
// its silent input; never the delay's last block again. Woken by new audio, the delay starts from silence.
TEST(DeviceNodeTest, ABypassedDeviceWhoseContentsSleepStillDelaysItsDryAudioAndThenFallsSilent)
{
    constexpr std::uint32_t FRAMES = AddingContents::FRAMES;
    constexpr std::int32_t DELAY = 100;
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(FRAMES), 48000.0);
    engine::AudioOutport input(FRAMES, 2);
    core::DeviceChainNode chain(nullptr, {});
    AddingContents* contents = nullptr;
    auto* device = newAddingEffectDevice(
        contents, DELAY, new SwitchStream(*engine::DiscreteParameterOutport::getFalseSelectorOutport()));
    chain.addChildNode(0, device, 0);
    chain.connectInport(core::DeviceChainNode::AUDIO_INPORT, &input);
    engine::Context context;
    context.blockFrames = FRAMES;
    context.sampleRate = 48000.0;
    // Per block: 's' a signal that differs in every frame of every block, '.' silence (the input inactive), with the
    // contents asleep from the block marked by the line below.
    const std::string played = "sss" "ssss" "......" "ss" "....";
    const std::size_t asleepFrom = 3;
    std::vector<float> in(played.size() * FRAMES);
    std::vector<float> out;
    std::size_t allocations = 0;
    bool sleptWhileSilent = false;
    for (std::size_t block = 0; block < played.size(); ++block) {
        const bool signal = played[block] == 's';
        if (block == asleepFrom) {
            contents->setIdle(true);
        }
        engine::AudioBuffer& buffer = *input.getBuffer();
        buffer.setStride(2);
        for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
            const std::size_t at = block * FRAMES + frame;
            in[at] = signal ? 0.001f * static_cast<float>(at % 997) + 0.01f : 0.0f;
            buffer.getSamples()[frame * 2] = buffer.getSamples()[frame * 2 + 1] = in[at];
        }
        if (!signal) {
            buffer.setConstant(0.0f);
        }
        {
            const engine::tests::AllocationCounter counter;
            chain.setInputActivity(core::DeviceChainNode::AUDIO_INPORT, signal);
            ++context.blockCounter;
            chain.runIfChosen(&context);
            allocations += counter.getCount();
        }
        sleptWhileSilent = sleptWhileSilent || (!signal && device->getProcessFunc().isNull());
        const auto* heard = static_cast<const engine::AudioBuffer*>(chain.getOutport(0)->findBuffer());
        ASSERT_NE(heard, nullptr);
        for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
            out.push_back(heard->isConstant() ? heard->getSamples()[0] : heard->getSamples()[frame * 2]);
        }
    }
    for (std::size_t at = 0; at < out.size(); ++at) {
        const float expected = at >= static_cast<std::size_t>(DELAY) ? in[at - DELAY] : 0.0f;
        ASSERT_EQ(out[at], expected) << "block " << at / FRAMES << ", frame " << at % FRAMES;
    }
    EXPECT_TRUE(sleptWhileSilent) << "with nothing coming in and nothing left in the delay, the device sleeps";
    EXPECT_TRUE(device->getProcessFunc().isNull());
    EXPECT_EQ(allocations, 0u);
}

// The same for notes: a device whose dry note path is heard (bypassed, or delaying notes its contents do not make)
// passes the notes that come in, delayed by the contents' latency, while its contents sleep, and runs until the
// delay has let out what it holds; then it sleeps. A note-off that came in while it slept would leave its note
// hanging.
TEST(DeviceNodeTest, ADeviceWhoseContentsSleepStillPassesTheDryNotesItIsHeardThroughAndThenSleeps)
{
    constexpr std::uint32_t FRAMES = AddingContents::FRAMES;
    const struct {
        const char* device;
        bool hasAudioOutput;
        bool hasNoteOutput;
        bool enabled;
        std::int32_t delay;
    } cases[] = {
        {"a bypassed note effect", false, true, false, 0},
        {"a bypassed note effect with latency", false, true, false, 300},
        {"a bypassed device with silent audio and latency", true, true, false, 300},
        {"an audio effect with latency", true, false, true, 300},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.device);
        const engine::tests::TestEngine engine(static_cast<std::int32_t>(FRAMES), 48000.0);
        engine::EventOutport input(engine::createEventBuffer(12, 16));
        core::DeviceChainNode chain(nullptr, {});
        AddingContents* contents = nullptr;
        auto* device = newAddingDevice(
            contents, row.delay,
            new SwitchStream(row.enabled ? *engine::DiscreteParameterOutport::getTrueSelectorOutport()
                                         : *engine::DiscreteParameterOutport::getFalseSelectorOutport()),
            row.hasAudioOutput, row.hasNoteOutput);
        chain.addChildNode(0, device, 0);
        chain.connectInport(core::DeviceChainNode::NOTE_INPORT, &input);
        chain.setInputActivity(core::DeviceChainNode::AUDIO_INPORT, false);
        engine::Context context;
        context.blockFrames = FRAMES;
        context.sampleRate = 48000.0;
        // A note-on in block 0, its note-off in block 3, frames into their blocks; the contents asleep from block 1.
        const struct {
            std::size_t block;
            std::int32_t frame;
            std::int32_t type;
        } played[] = {{0, 10, engine::NoteEvent::NOTE_ON}, {3, 20, engine::NoteEvent::NOTE_OFF}};
        std::vector<std::pair<std::int64_t, std::int32_t>> heard;
        std::size_t allocations = 0;
        for (std::size_t block = 0; block < 8; ++block) {
            if (block == 1) {
                contents->setIdle(true);
            }
            auto& events = *input.getEvents<engine::NoteEvent>();
            events.clear();
            for (const auto& note : played) {
                if (note.block == block) {
                    events.add(engine::NoteEvent(note.frame << 8, note.type, 0, 60, 0.8f));
                }
            }
            {
                const engine::tests::AllocationCounter counter;
                chain.setInputActivity(core::DeviceChainNode::NOTE_INPORT, events.getCount() != 0);
                ++context.blockCounter;
                chain.runIfChosen(&context);
                allocations += counter.getCount();
            }
            const auto* out = static_cast<const engine::EventBuffer<engine::NoteEvent>*>(
                chain.getOutport(core::DeviceChainNode::NOTE_OUTPORT)->findBuffer());
            for (std::uint32_t i = 0; out != nullptr && i < out->getCount(); ++i) {
                heard.emplace_back(static_cast<std::int64_t>(block * FRAMES) + ((*out)[i].time >> 8), (*out)[i].eventType);
            }
        }
        const std::vector<std::pair<std::int64_t, std::int32_t>> expected = {
            {10 + row.delay, engine::NoteEvent::NOTE_ON}, {3 * FRAMES + 20 + row.delay, engine::NoteEvent::NOTE_OFF}};
        EXPECT_EQ(heard, expected);
        EXPECT_TRUE(device->getProcessFunc().isNull()) << "with nothing coming in and nothing left in the delay";
        EXPECT_EQ(allocations, 0u);
    }
}

TEST(AuxiliaryDeviceGridNodeTest, TheVoiceCountAndSettingsMessagesApplyOtherIdsDoNothingAndThereAreNoOutports)
{
    core::AuxiliaryDeviceGridNode grid(nullptr);
    core::AuxiliaryDeviceGridNode settings(nullptr);
    struct Row {
        std::uint32_t id;
        std::int32_t value;
        std::uint32_t voices;
    };
    for (const Row& row : {Row{core::ComponentNode::VOICE_COUNT_MESSAGE, 8, 8}, Row{7, 3, 8}, Row{0, 5, 8}}) {
        engine::Arguments arguments;
        arguments.addInt32(row.value);
        grid.handleMessage(row.id, &arguments);
        EXPECT_EQ(grid.getVoiceCount(), row.voices) << row.id;
    }
    engine::Arguments settingsRecord;
    settingsRecord.addEngineObject(static_cast<core::EngineObjectNode*>(&settings));
    grid.handleMessage(core::ComponentNode::SETTINGS_NODE_MESSAGE, &settingsRecord);
    EXPECT_EQ(grid.getSettingsNode(), &settings);
    engine::Arguments none;
    none.addEngineObject(nullptr);
    grid.handleMessage(core::ComponentNode::SETTINGS_NODE_MESSAGE, &none);
    EXPECT_EQ(grid.getSettingsNode(), nullptr);
    for (std::uint32_t port = 0; port < 3; ++port) {
        EXPECT_EQ(grid.getOutport(port), nullptr);
    }
}

} // namespace
} // namespace kst::devices_test
