// VST 2 blocks over the test plug-in: the time information from the transport snapshot, parameter changes at
// the block start, events into the pool, the audio function with its channel pointers, block sizes, the tail
// result, and no allocation once the first block has run.
#include "engine/dsp/tests/AllocationCounter.h"
#include "pluginhost/vst2/tests/Vst2ProcessFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;
using ::testing::ElementsAre;

using Vst2ProcessTest = Vst2ProcessFixture;

// Bits 7 to 13, expected for a snapshot with usable tempo and signature. The cases OR transport
// bits into this value, or mask one validity bit out when its source field is missing.
constexpr vst2::VstInt32 ALWAYS = 0x3F80;

// Each case overwrites the shared snapshot, runs one block and compares the time structure the
// plug-in recorded. The fields outside the table are the same for all cases, so the loop range is
// 4 to 8 beats even where looping is off.
TEST_F(Vst2ProcessTest, TimeInformationComesFromTheSnapshot)
{
    struct Case {
        const char* name;
        // Written unchanged to the snapshot's flags: bit 0 is playing, 2 a change marker, 4
        // looping, 5 recording and 6 writing automation.
        std::int32_t state;
        double position, tempo;
        std::int16_t numerator, denominator;
        double ppq, seenTempo;
        vst2::VstInt32 seenNumerator, seenDenominator, flags;
    };
    // The position wraps just when playing and looping are both set: 9.5 lies 5.5 beats after the
    // loop start at 4, which modulo the loop length of 4 is 1.5, giving 5.5. That jump also raises
    // the changed flag. A missing tempo is replaced by 110 and a missing signature by 4/4, with
    // the matching validity bit cleared; 5/0 is replaced as a whole, so the 5 does not survive.
    const Case cases[] = {
        {"stopped", 0, 9.5, 120, 3, 8, 9.5, 120, 3, 8, ALWAYS},
        {"playing", 1, 9.5, 120, 3, 8, 9.5, 120, 3, 8, ALWAYS | vst2::kVstTransportPlaying},
        {"a change marker", 1 << 2, 2.0, 120, 4, 4, 2.0, 120, 4, 4, ALWAYS | vst2::kVstTransportChanged},
        {"looping past the cycle end", 1 | 1 << 4, 9.5, 120, 4, 4, 5.5, 120, 4, 4,
         ALWAYS | vst2::kVstTransportPlaying | vst2::kVstTransportCycleActive | vst2::kVstTransportChanged},
        {"a cycle while stopped", 1 << 4, 9.5, 120, 4, 4, 9.5, 120, 4, 4, ALWAYS | vst2::kVstTransportCycleActive},
        {"recording and writing automation", 1 << 5 | 1 << 6, 1.0, 90, 7, 8, 1.0, 90, 7, 8,
         ALWAYS | vst2::kVstTransportRecording | vst2::kVstAutomationWriting},
        {"no tempo", 0, 1.0, 0, 4, 4, 1.0, 110, 4, 4, ALWAYS & ~vst2::kVstTempoValid},
        {"no time signature", 0, 1.0, 120, 0, 0, 1.0, 120, 4, 4, ALWAYS & ~vst2::kVstTimeSigValid},
        {"half a time signature", 0, 1.0, 120, 5, 0, 1.0, 120, 4, 4, ALWAYS & ~vst2::kVstTimeSigValid},
    };
    run("call 7");
    for (const Case& test : cases) {
        PluginTransportInfo& snapshot = transport();
        // Starts each case from default values, so nothing from the previous case stays in the
        // snapshot.
        snapshot = PluginTransportInfo{};
        snapshot.sampleRate = 44100;
        snapshot.tempo = test.tempo;
        snapshot.positionInBeats = test.position;
        snapshot.systemTime = 1.5e9;
        snapshot.barStartInBeats = 8;
        snapshot.loopStartInBeats = 4;
        snapshot.loopEndInBeats = 8;
        snapshot.samplePosition = 123456789;
        snapshot.flags = test.state;
        snapshot.timeSignatureNumerator = test.numerator;
        snapshot.timeSignatureDenominator = test.denominator;
        process(64);
        // Fatal, because the comparisons below mean nothing if the plug-in received no time
        // structure.
        ASSERT_TRUE(lastBlock().hasTime) << test.name;
        const vst2::VstTimeInfo& seen = lastBlock().time;
        EXPECT_EQ(seen.samplePos, 123456789.0) << test.name;
        EXPECT_EQ(seen.sampleRate, 44100.0) << test.name;
        EXPECT_EQ(seen.nanoSeconds, 1.5e9) << test.name;
        EXPECT_EQ(seen.ppqPos, test.ppq) << test.name;
        EXPECT_EQ(seen.tempo, test.seenTempo) << test.name;
        EXPECT_EQ(seen.barStartPos, 8.0) << test.name;
        EXPECT_EQ(seen.cycleStartPos, 4.0) << test.name;
        EXPECT_EQ(seen.cycleEndPos, 8.0) << test.name;
        EXPECT_EQ(seen.timeSigNumerator, test.seenNumerator) << test.name;
        EXPECT_EQ(seen.timeSigDenominator, test.seenDenominator) << test.name;
        EXPECT_EQ(seen.smpteOffset, 0) << test.name;
        EXPECT_EQ(seen.samplesToNextClock, 0) << test.name;
        EXPECT_EQ(seen.flags, test.flags) << test.name;
    }
}

TEST_F(Vst2ProcessTest, ParameterChangesWithinTheBlockApplyAtItsStart)
{
    // Five parameters give the valid indices 0 to 4, so the changes to 5 and 0xFFFF below must be
    // ignored.
    Vst2PluginInstance& running = run("parameter A|\nparameter B|\nparameter C|\nparameter D|\nparameter E|");
    vst2::AEffect* effect = running.getEffect();
    addChange(0, 0.1f, 0);
    // The offset limit is inclusive for parameters: 64 in a block of 64 frames still applies,
    // while 65 does not and leaves parameter 2 at its initial 1.0.
    addChange(1, 0.2f, 64);
    addChange(2, 0.3f, 65);
    // The top bit of the offset is left out of the comparison: 0x8005 is taken as 5, which lies
    // within the block.
    addChange(3, 0.4f, 0x8005);
    addChange(5, 0.6f, 0);
    addChange(0xFFFF, 0.7f, 0);
    process(64);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 0), 0.1f) << "offset 0";
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 1), 0.2f) << "offset frames";
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 2), 1.0f) << "offset frames + 1";
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 3), 0.4f) << "offset 0x8005 counts as 5";
    // The gain of the block is the change's.
    EXPECT_EQ(lastBlock().frames, 64);
    *mContext->getParameterChangeCount() = -7;
    // With a negative count, and then with the huge one below, the block just has to return; no
    // values are checked afterwards.
    process(64);
    *mContext->getParameterChangeCount() = 0x7FFFFFFF;
    process(64);
}

TEST_F(Vst2ProcessTest, EventsGoIntoThePoolWithinItsCapacity)
{
    run("canDo receiveVstMidiEvent|1");
    for (int i = 0; i < PluginAudioBlock::NOTE_CAPACITY; ++i) {
        // The modulo keeps each offset within the 64 frames processed below, so that capacity
        // alone limits the delivery.
        addMidi(static_cast<std::int16_t>(i % 64), 0x90, static_cast<std::uint8_t>(i % 128), 100);
    }
    // A count beyond the block's records is bounded by them.
    *mContext->getNoteInputCount() = 300;
    process(64);
    ASSERT_EQ(lastBlock().eventLists, 1);
    EXPECT_EQ(lastBlock().eventCount, 256);
    // The last record arrives intact, with note 127, so the limit cuts off nothing that was really
    // written.
    EXPECT_EQ(lastBlock().events[255].bytes[1], 255 % 128);

    // Sysex without the capability is skipped between short events; events outside the block are not delivered.
    addMidi(0, 0x90, 60, 100);
    addSysex(1, 5);
    addMidi(63, 0x80, 60, 0);
    // Unlike a parameter change, an event at offset 64 is already outside a block of 64 frames; 63
    // is the last one delivered.
    addMidi(64, 0x80, 61, 0);
    addMidi(-1, 0x80, 62, 0);
    // A NOTE_ON record is a different kind from those addMidi() writes, and it is not passed on
    // either. Of the six records, two remain.
    PluginMidiEvent other{};
    other.kind = PluginMidiEvent::NOTE_ON;
    addEvent(other);
    process(64);
    ASSERT_EQ(lastBlock().eventCount, 2);
    EXPECT_EQ(lastBlock().events[0].type, vst2::kVstMidiType);
    EXPECT_EQ(lastBlock().events[0].deltaFrames, 0);
    EXPECT_THAT(lastBlock().events[0].bytes, ElementsAre(0x90, 60, 100, 0));
    EXPECT_EQ(lastBlock().events[1].deltaFrames, 63);

    // No events, no call.
    process(64);
    // The previous block's events are not delivered a second time, and an empty list is not sent
    // at all.
    EXPECT_EQ(lastBlock().eventLists, 0);
}

TEST_F(Vst2ProcessTest, SysexGoesToPluginsThatAskForItAndTheSynthsGetEventsUnasked)
{
    run("canDo receiveVstMidiEvent|1\ncanDo receiveVstSysexEvent|1");
    addMidi(0, 0x90, 60, 100);
    addSysex(2, 4);
    // The record claims 200 bytes, but the length handed to the plug-in is cut to the 16 the
    // record can hold.
    addSysex(3, 200);
    process(64);
    ASSERT_EQ(lastBlock().eventCount, 3);
    EXPECT_EQ(lastBlock().events[1].type, vst2::kVstSysExType);
    EXPECT_EQ(lastBlock().events[1].deltaFrames, 2);
    EXPECT_EQ(lastBlock().events[1].dumpBytes, 4);
    EXPECT_EQ(lastBlock().events[1].bytes[0], 0xF0);
    EXPECT_EQ(lastBlock().events[2].dumpBytes, 16) << "never past the record's data";
    // 48-byte records: the pool takes 170 of them.
    for (int i = 0; i < 200; ++i) {
        addSysex(0, 3);
    }
    process(64);
    // 170 records take 8160 bytes; the 32 left cannot hold another, so the remaining 30 events are
    // dropped.
    EXPECT_EQ(lastBlock().eventCount, 8192 / 48);
    // Processing stops before the plug-in closes, and both happen before run() replaces mRunning
    // and mContext.
    mContext->stopProcessing();
    mRunning->close();

    // No canDo line here: being a synth is enough to receive MIDI.
    run(std::string("flags ") + std::to_string(vst2::effFlagsCanReplacing | vst2::effFlagsIsSynth) + "\ncategory 2");
    addMidi(0, 0x90, 60, 100);
    process(64);
    EXPECT_EQ(lastBlock().eventCount, 1);
    mContext->stopProcessing();
    mRunning->close();

    run("");
    addMidi(0, 0x90, 60, 100);
    process(64);
    EXPECT_EQ(lastBlock().eventLists, 0) << "an effect that takes no MIDI";
}

TEST_F(Vst2ProcessTest, TheAudioFunctionGetsTheChannelsAndTheAccumulatingOneClearedOutputs)
{
    for (const bool replacing : {true, false}) {
        // Flag 16 is effFlagsCanReplacing; without it the host has to fall back to the
        // accumulating function.
        run(std::string("parameter Gain|\nflags ") + (replacing ? "16" : "0") + "\ninputs 1\noutputs 2");
        vst2::AEffect* effect = mRunning->getEffect();
        effect->setParameter(effect, 0, 0.5f);
        std::fill_n(mContext->getInputChannels()[0], 512, 1.0f);
        // The marker 7 shows who touched a sample. The accumulating function adds to its output,
        // so without clearing sample 99 would end as 7.5 instead of 0.5.
        for (float* output : mContext->getOutputChannels()) {
            std::fill_n(output, 512, 7.0f);
        }
        process(100);
        EXPECT_EQ(lastBlock().accumulating, !replacing);
        EXPECT_EQ(lastBlock().inputPointers, 1);
        EXPECT_EQ(lastBlock().outputPointers, 2);
        EXPECT_EQ(lastBlock().firstOutputBefore, replacing ? 7.0f : 0.0f);
        EXPECT_EQ(mContext->getOutputChannels()[0][99], 0.5f);
        // Sample 100 is the first one past the block: untouched when replacing, zeroed when
        // accumulating.
        EXPECT_EQ(mContext->getOutputChannels()[0][100], replacing ? 7.0f : 0.0f);
        EXPECT_EQ(mContext->getOutputChannels()[1][511], replacing ? 7.0f : 0.0f) << "the whole buffer is cleared";
        mContext->stopProcessing();
        mRunning->close();
        // Releases the instance before the next one is made; the assignment in start() would
        // otherwise keep it alive until then.
        mRunning = nullptr;
    }
}

TEST_F(Vst2ProcessTest, BlockSizeIsAnnouncedWhileSuspendedAndShorterBlocksSendNothing)
{
    // Set up by hand instead of with run(), because the host's settings must change between open()
    // and finishInitialization().
    SmartPtr<Vst2PluginInstance> made = instance("");
    made->open();
    EXPECT_EQ(count(takeLog(), "dispatch 11 0 512 "), 1);
    // The host's block size grew after the effect was told: the buffers of the block hold 1024 frames.
    mHost->setAudioSettings(48000, 1024, 0, "", "");
    made->finishInitialization(mSink.get());
    mContext = made->getCurrentAudioContext();
    mContext->bindToAudioThread(0);
    mContext->startProcessing();
    // Hands the instance to the fixture, whose destructor stops it.
    mRunning = made;
    takeLog();
    for (const std::int32_t frames : {512, 512, 256, 100, 512, 1}) {
        process(frames);
    }
    EXPECT_EQ(count(takeLog(), "dispatch 11 "), 0);
    EXPECT_EQ(lastBlock().frames, 1);
    // The announced size stays at 512 although the buffers hold 1024 frames.
    EXPECT_EQ(made->getBlockSize(), 512);

    // A zero-frame block calls only for the tail, and only with silent input.
    process(0, true);
    EXPECT_THAT(opcodes(takeLog()), ElementsAre());
    process(0, false);
    EXPECT_THAT(opcodes(takeLog()), ElementsAre(vst2::effGetTailSize));
    // Still the frame count of the earlier one-frame block, so the audio function was not called
    // for zero frames.
    EXPECT_EQ(lastBlock().frames, 1);

    // A block longer than announced (the host library never sends one) announces its own length; one longer
    // than the buffers is cut to them.
    process(600);
    EXPECT_EQ(count(takeLog(), "dispatch 11 0 600 "), 1);
    process(1 << 20);
    EXPECT_EQ(count(takeLog(), "dispatch 11 0 1024 "), 1);
    EXPECT_EQ(lastBlock().frames, 1024);
    // A restart suspends the effect and announces the host's size.
    mHost->setAudioSettings(48000, 512, 0, "", "");
    made->restartProcessing();
    // The order matters: opcode 12 with value 0 suspends, opcode 11 sets the size, and opcode 12
    // with value 1 resumes.
    EXPECT_THAT(takeLog(), ElementsAre("dispatch 12 0 0 0.000000", "dispatch 11 0 512 0.000000",
                                       "dispatch 12 0 1 0.000000"));
}

TEST_F(Vst2ProcessTest, TheResultFollowsTheTail)
{
    struct Case {
        const char* table;
        // Frame count of each block, and whether its input is active.
        std::vector<std::pair<std::int32_t, bool>> blocks;
        std::vector<std::int32_t> results;
    };
    const std::string synth = "flags 16\n";
    // Active input gives 1. Silent input gives 2 while the silent frames, this block included, do
    // not exceed tail plus delay, then 0. For 1000 + 24, two blocks of 512 reach exactly 1024 and
    // give 2, and one more frame gives 0; an active block restarts the count. Tail 0 keeps giving
    // 2 unless flag 512 is set, while -1, the largest integer and category 11 give 1 even in
    // silence.
    const Case cases[] = {
        {"tail 1000\ndelay 24",
         {{512, false}, {512, false}, {1, false}, {512, true}, {512, false}, {512, false}, {1, false}},
         {2, 2, 0, 1, 2, 2, 0}},
        {"tail 1", {{64, false}, {64, true}}, {0, 1}},
        {"tail 0\nflags 528", {{64, false}}, {0}},
        {"tail 0", {{64, false}, {512, false}, {512, false}}, {2, 2, 2}},
        {"tail -1", {{64, false}, {512, false}}, {1, 1}},
        {"tail 2147483647", {{64, false}}, {1}},
        {"tail 2", {{2, false}, {1, false}}, {2, 0}},
        {"category 11\ntail 1", {{64, false}, {64, true}}, {1, 1}},
    };
    for (const Case& test : cases) {
        run(test.table);
        std::vector<std::int32_t> results;
        for (const auto& [frames, active] : test.blocks) {
            results.push_back(process(frames, active));
        }
        EXPECT_EQ(results, test.results) << test.table;
        mContext->stopProcessing();
        mRunning->close();
        mRunning = nullptr;
    }

    // An open editor keeps the plug-in active.
    run("tail 1\nflags 17\nrect 320|200");
    mRunning->openEditor(0, "Title", false, 0, 0, false, 0, 0, 0, 0, 1920, 1080);
    ASSERT_NE(mRunning->getWindow(), nullptr);
    // The same silent block with tail 1 gave 0 in the table above; it does so again once the
    // editor is closed.
    EXPECT_EQ(process(64, false), 1);
    mRunning->closeEditor();
    EXPECT_EQ(process(64, false), 0);
}

TEST_F(Vst2ProcessTest, NoAllocationAfterTheFirstBlock)
{
    run("quiet 1\nparameter Gain|\ncanDo receiveVstMidiEvent|1\ncanDo sendVstMidiEvent|1\ncanDo "
        "receiveVstSysexEvent|1\ncall 7\ncall 8\ncall 17\ncall 23\ncall 0|0|0|0.5\ncall 43\ncall 44\n"
        "sendEvent 1|3|144|60|1\nsendEvent 6|0\ntail 100");
    // Refills the inputs for every block and empties the outgoing events, so the final count
    // covers the last block alone. The zero tempo also takes the replacement path of the time
    // information.
    const auto fill = [this] {
        for (int i = 0; i < 40; ++i) {
            addMidi(static_cast<std::int16_t>(i), 0x90, 60, 100);
        }
        addSysex(5, 6);
        addChange(0, 0.25f, 3);
        transport().tempo = 0;
        transport().flags = 0x13;
        clearOutgoing();
    };
    fill();
    // The first block may allocate, so it runs before any counting.
    process(256, true);
    std::size_t allocations = 0;
    for (int block = 0; block < 4; ++block) {
        fill();
        // Created after fill(), so that the count covers the block and not the test's own
        // preparation.
        const engine::tests::AllocationCounter counter;
        process(256, block % 2 == 0);
        allocations += counter.getCount();
    }
    EXPECT_EQ(allocations, 0U);
    // The 40 short events plus the one sysex, so the measured blocks really carried their full
    // load.
    EXPECT_EQ(lastBlock().eventCount, 41);
    // The table has the plug-in send two events, of which one reaches the host's outgoing list.
    EXPECT_EQ(outgoing().size(), 1U);
    mRunning->idle();
}

} // namespace
} // namespace pluginhost::test
