// Blocks of a running VST 3 instance of the test plug-in: audio over several buses, the transport, host
// parameter changes and programs, the realtime switch, the block-state extension, presentation latency, the
// plug-in's output events and parameter changes, and the silence result.
#include "engine/dsp/tests/AllocationCounter.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginParameterInfo.h"
#include "pluginhost/vst3/tests/Vst3ProcessFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace pluginhost::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace Steinberg;
using namespace Steinberg::Vst;

// Copies the bytes out instead of casting a pointer, since a field inside the record's data may
// sit at an address not aligned for Value. The caller picks both offset and type, and nothing
// checks that they fit the record's kind.
template <typename Value>
Value field(const PluginMidiEvent& record, std::size_t offset)
{
    Value value;
    std::memcpy(&value, record.data + offset, sizeof value);
    return value;
}

using Vst3ProcessTest = Vst3ProcessFixture;

TEST_F(Vst3ProcessTest, eachOutputBusIsItsInputTimesTheGainThroughTheContextsChannels)
{
    run("gain=0.5\naudio in=2 1\naudio out=2 1 3");
    // Both lists are flat, with the channels of one bus after those of the bus before: 2 + 1 gives
    // three inputs and 2 + 1 + 3 gives six outputs.
    const auto& inputs = mContext->getInputChannels();
    const auto& outputs = mContext->getOutputChannels();
    ASSERT_EQ(inputs.size(), 3u);
    ASSERT_EQ(outputs.size(), 6u);
    // Each bus must point into the context's own channel list at the sum of the channel counts
    // before it, so output bus 2 starts at 2 + 1 = 3. Comparing addresses, not samples, shows that
    // no separate pointer array is in use. The lists' data() is read anew on each call, so the
    // check can be repeated after a rebind.
    const auto checkPointers = [&] {
        const ProcessData& data = native().getProcessData();
        ASSERT_EQ(data.numInputs, 2);
        ASSERT_EQ(data.numOutputs, 3);
        EXPECT_EQ(data.inputs[0].channelBuffers32, inputs.data());
        EXPECT_EQ(data.inputs[1].channelBuffers32, inputs.data() + 2);
        EXPECT_EQ(data.outputs[0].channelBuffers32, outputs.data());
        EXPECT_EQ(data.outputs[1].channelBuffers32, outputs.data() + 2);
        EXPECT_EQ(data.outputs[2].channelBuffers32, outputs.data() + 3);
        EXPECT_EQ(data.outputs[2].numChannels, 3);
    };
    checkPointers();
    // The fixture bound the context to audio thread 0. After moving to another one the bus
    // pointers must still agree with the channel lists, and the samples below are written through
    // this second binding.
    mContext->bindToAudioThread(1);
    checkPointers();
    for (std::size_t channel = 0; channel < inputs.size(); ++channel) {
        for (int frame = 0; frame < 64; ++frame) {
            // Every sample of every channel differs: channel 0 runs from 1.0 up to just under 2.0,
            // channel 1 from 2.0, and so on. A swapped channel or a shifted frame therefore cannot
            // pass by chance.
            inputs[channel][frame] = static_cast<float>(channel + 1) + frame / 64.0f;
        }
    }
    // A value the plug-in would not produce, so that the zeros expected on the third bus must have
    // been written by this block and are not left over.
    for (float* output : outputs) {
        std::fill(output, output + 64, 9.0f);
    }
    EXPECT_EQ(process(64), 1);
    for (int frame = 0; frame < 64; ++frame) {
        EXPECT_FLOAT_EQ(outputs[0][frame], inputs[0][frame] * 0.5f);
        EXPECT_FLOAT_EQ(outputs[1][frame], inputs[1][frame] * 0.5f);
        EXPECT_FLOAT_EQ(outputs[2][frame], inputs[2][frame] * 0.5f);
        // Output bus 2 has no input bus of the same index, so its three channels, 3 to 5 in the
        // flat list, come out as zero.
        for (std::size_t channel = 3; channel < 6; ++channel) {
            EXPECT_EQ(outputs[channel][frame], 0.0f);
        }
    }
    // An inactive input marks the first bus's channels silent.
    process(64, false);
    // The 3 is binary 11, one bit for each of the first bus's two channels.
    EXPECT_THAT(calls({"Processor::block"}).back(), HasSubstr(" samples 64 buses 2/3 silence 3 0 "));
    // The plug-in never gets more frames than the block's buffers hold.
    process(100000);
    EXPECT_THAT(calls({"Processor::block"}).back(), HasSubstr(" samples 512 "));
}

TEST_F(Vst3ProcessTest, theProcessContextFollowsTheTransportWithItsFallbacks)
{
    run("");
    struct Case {
        std::int32_t flags;
        double tempo;
        std::int16_t numerator, denominator;
        uint32 state;
        double expectedTempo;
        int32 expectedNumerator, expectedDenominator;
    };
    // The expected state is made of the VST 3 context bits. 0x2E00 says that the musical position,
    // tempo, bar position and time signature are valid; flag 1 adds playing (0x2), flag 32
    // recording (0x8) and flag 16 an active, valid cycle (0x1004). A tempo of 0 or 0.5 is replaced
    // by 110 and loses its valid bit, giving 0x2A00. A zero denominator replaces the whole
    // signature, so 5/0 becomes 4/4 and not 5/4, and gives 0x0E00.
    const Case cases[] = {
        {0, 120.0, 3, 4, 0x2E00, 120.0, 3, 4},       {1, 120.0, 3, 4, 0x2E02, 120.0, 3, 4},
        {32, 120.0, 3, 4, 0x2E08, 120.0, 3, 4},      {33, 120.0, 3, 4, 0x2E0A, 120.0, 3, 4},
        {0, 0.0, 3, 4, 0x2A00, 110.0, 3, 4},         {0, 0.5, 7, 8, 0x2A00, 110.0, 7, 8},
        {0, 90.0, 0, 0, 0x0E00, 90.0, 4, 4},         {0, 90.0, 5, 0, 0x0E00, 90.0, 4, 4},
        {16, 90.0, 4, 4, 0x3E04, 90.0, 4, 4},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.flags);
        SCOPED_TRACE(test.tempo);
        PluginTransportInfo& info = transport();
        info.flags = test.flags;
        info.tempo = test.tempo;
        info.timeSignatureNumerator = test.numerator;
        info.timeSignatureDenominator = test.denominator;
        // The fraction is there to show that the system time is cut to a whole number: 12345 is
        // expected, not 12346.
        info.systemTime = 12345.9;
        info.samplePosition = 480000;
        info.positionInBeats = 16.5;
        info.barStartInBeats = 16.0;
        info.loopStartInBeats = 8.0;
        info.loopEndInBeats = 24.0;
        process(32);
        const ProcessContext& context = native().getProcessContext();
        EXPECT_EQ(context.state, test.state);
        EXPECT_EQ(context.tempo, test.expectedTempo);
        EXPECT_EQ(context.timeSigNumerator, test.expectedNumerator);
        EXPECT_EQ(context.timeSigDenominator, test.expectedDenominator);
        EXPECT_EQ(context.sampleRate, 48000.0);
        EXPECT_EQ(context.systemTime, 12345);
        EXPECT_EQ(context.projectTimeSamples, 480000);
        EXPECT_EQ(context.projectTimeMusic, 16.5);
        EXPECT_EQ(context.barPositionMusic, 16.0);
        // The loop points are set in every case, but reach the context only with flag 16;
        // otherwise both stay 0.
        const bool cycle = (test.flags & 16) != 0;
        EXPECT_EQ(context.cycleStartMusic, cycle ? 8.0 : 0.0);
        EXPECT_EQ(context.cycleEndMusic, cycle ? 24.0 : 0.0);
    }
    // The checks above read the host's copy of the context; this one reads what the plug-in logged
    // for the last case. It prints the state in decimal: 15876 is 0x3E04.
    EXPECT_THAT(calls({"Processor::block"}).back(),
                HasSubstr("state 15876 rate 48000 tempo 90 sig 4/4 system 12345 samples 480000 music 16.5 bar 16 "
                          "cycle 8-24"));
}

TEST_F(Vst3ProcessTest, hostChangesBecomePointsAndTheEditorFollowsTheUnechoedOnes)
{
    // The plug-in's own output goes to an id it never listed, which is dropped.
    Vst3MarkedInstance& made = run("param count=3\nparam 2=1002 0 0 0 N\nout params=999 0 0.5");
    // Two changes of one parameter at the same offset become a single point with the later value,
    // 0.75.
    addChange(0, 0.25f, 0);
    addChange(0, 0.75f, 0);
    // One change more than a parameter's 16 points per block. Offsets 0 to 15 get through, the
    // last as 15 / 32 = 0.46875; the one at offset 16 does not reach the processor, yet its value
    // 0.5 is what the controller is told at the next idle.
    for (std::uint16_t offset = 0; offset < 17; ++offset) {
        addChange(1, offset / 32.0f, offset);
    }
    // The origin flag shares a field with the offset. Such a change still reaches the processor,
    // as 1002@5, but is not passed to the controller at idle.
    addChange(2, 0.5f, 5 | PluginParameterChange::FROM_PLUGIN);
    addChange(3, 0.5f, 5);  // past the plug-in's parameters
    addChange(900, 0.5f, 5);
    process(64);
    const std::vector<std::string> block = calls({"Processor::process"});
    ASSERT_EQ(block.size(), 1u);
    EXPECT_THAT(block[0], HasSubstr("param 7@0=0.750000 param 1001@0=0.000000"));
    EXPECT_THAT(block[0], HasSubstr("param 1001@15=0.468750 param 1002@5=0.500000"));
    EXPECT_EQ(block[0].find("1001@16"), std::string::npos);
    EXPECT_EQ(block[0].find("param 7@0=0.250000"), std::string::npos);
    // The changes are gone after the block.
    EXPECT_EQ(native().getProcessData().inputParameterChanges->getParameterCount(), 0);

    // Clearing the log after the block leaves only the calls made by idle(), where each parameter
    // appears once with its latest value.
    mLibrary.clearLog();
    made.idle();
    EXPECT_THAT(calls({"Controller::setParamNormalized"}),
                ElementsAre("Controller::setParamNormalized 7 0.750000",
                            "Controller::setParamNormalized 1001 0.500000"));
}

TEST_F(Vst3ProcessTest, aPendingProgramIsSentOnceAtTheStartOfTheNextBlock)
{
    Vst3MarkedInstance& made = run("units=1\nprogramList=3\nparam count=2\nparam 1=50 32768 4 0 Program");
    // Drops any mark left by starting the instance, so that the one seen below comes from the
    // program change.
    made.takeValuesMark();
    made.setCurrentProgram(3);
    process(64);
    process(64);
    // The parameter has 4 steps, so program 3 is sent as 3 / 4 = 0.75 at offset 0. The second
    // block carries no parameter at all, which shows that the request was used up by the first.
    EXPECT_THAT(calls({"Processor::process"}),
                ElementsAre(HasSubstr("param 50@0=0.750000"), "Processor::process 64 objects answer"));
    EXPECT_TRUE(made.takeValuesMark());
    mLibrary.clearLog();
    made.idle();
    EXPECT_THAT(calls({"Controller::setParamNormalized"}), ElementsAre("Controller::setParamNormalized 50 0.750000"));

    // While the host reads or writes the whole state, the values are not marked.
    made.setHostOperationInProgress(true);
    made.setCurrentProgram(1);
    process(64);
    made.setHostOperationInProgress(false);
    EXPECT_FALSE(made.takeValuesMark());
}

TEST_F(Vst3ProcessTest, theModeSwitchRestartsProcessingOnlyWhenItChanges)
{
    run("");
    // The instance already runs in realtime mode, so asking for it again must not touch the
    // processing setup.
    process(32, true, true);
    EXPECT_THAT(calls({"Processor::setProcessing", "Processor::setupProcessing"}), IsEmpty());
    mLibrary.clearLog();
    process(32, true, false);
    process(32, true, false);
    // A new setup comes between setProcessing 0 and setProcessing 1, so the plug-in is not
    // processing while it changes. Mode 2 is VST 3's offline mode and 0 its realtime mode. The
    // second offline block adds only its own block line.
    EXPECT_THAT(calls({"Processor::setProcessing", "Processor::setupProcessing", "Processor::block"}),
                ElementsAre("Processor::setProcessing 0", "Processor::setupProcessing 2 0 512 48000.000000",
                            "Processor::setProcessing 1", HasSubstr("mode 2"), HasSubstr("mode 2")));
    mLibrary.clearLog();
    process(32, true, true);
    EXPECT_THAT(calls({"Processor::setupProcessing"}), ElementsAre("Processor::setupProcessing 0 0 512 48000.000000"));
}

TEST_F(Vst3ProcessTest, theBlockStateExtensionHearsRequestsAndTrackStateChanges)
{
    run("block state=1");
    struct Case {
        std::int16_t first, second;
        std::int32_t flags;
        std::vector<std::string> calls;
    };
    // The cases run in order on one instance, and each depends on the track state left by the one
    // before. A request of -1 means none, while 0 is a real request; when both are given, only the
    // first is passed on. Track state is sent only when it differs from the last: repeating 1 << 8
    // is silent, and moving to 1 << 7 sends both first 0 and second 1.
    const Case cases[] = {
        {5, 3, 0, {"BlockState::request first 5"}},
        {-1, 3, 0, {"BlockState::request second 3"}},
        {-1, -1, 1 << 8, {"BlockState::first 1"}},
        {-1, -1, 1 << 8, {}},
        {-1, -1, 1 << 7, {"BlockState::first 0", "BlockState::second 1"}},
        {0, -1, 1 << 7, {"BlockState::request first 0"}},
    };
    for (const Case& test : cases) {
        transport().firstRequestValue = test.first;
        transport().secondRequestValue = test.second;
        transport().flags = test.flags;
        mLibrary.clearLog();
        process(16);
        EXPECT_EQ(calls({"BlockState::"}), test.calls) << test.first << " " << test.second << " " << test.flags;
    }
}

TEST_F(Vst3ProcessTest, presentationLatenciesGoToEveryBusOncePerChangeAndAgainAfterBusesAreActivated)
{
    Vst3MarkedInstance& made = run("presentation latency=1\naudio in=2 2");
    // The alignment delay goes to the input buses (direction 0) and the sample count to the output
    // bus (direction 1). The two are tracked apart, so changing only the sample count below
    // resends only the output latency.
    transport().alignmentDelay = 10;
    transport().sampleCounts = 20;
    process(16);
    EXPECT_THAT(calls({"Latency::"}), ElementsAre("Latency::set 0 0 10", "Latency::set 0 1 10", "Latency::set 1 0 20"));
    mLibrary.clearLog();
    process(16);
    EXPECT_THAT(calls({"Latency::"}), IsEmpty());
    transport().sampleCounts = 30;
    process(16);
    EXPECT_THAT(calls({"Latency::"}), ElementsAre("Latency::set 1 0 30"));
    mLibrary.clearLog();
    // Restarting makes the remembered latencies void: all three are sent again although neither
    // value has changed.
    made.restartProcessing();
    process(16);
    EXPECT_THAT(calls({"Latency::"}), ElementsAre("Latency::set 0 0 10", "Latency::set 0 1 10", "Latency::set 1 0 30"));
}

TEST_F(Vst3ProcessTest, outputEventsAreCheckedAndBecomeHostRecords)
{
    // Twelve events go in and nine records come out. Dropped are the note off with pitch 200, the
    // note on with channel 16, past the last channel 15, and the legacy controller 130.
    Vst3MarkedInstance& made = run("out events=0 3 1 60 100,0 4 1 61 0.5,0 5 1 62 -1,0 6 1 63 nan,1 7 2 200 0.5,"
                                   "0 8 16 60 0.5,3 1000 0 64 0.25,1 -5 15 65 0.5,65535 9 2 129 0 64,"
                                   "65535 9 3 128 100 0,65535 9 4 7 127,65535 9 4 130 1");
    std::vector<std::string> lines = reports([&] {
        process(64);
        made.idle();
    });
    // One report per kind: the velocity of -1 is written as 0 without a second one.
    EXPECT_THAT(lines, ElementsAre("the plugin produced an output note off event with an invalid pitch: 200, the "
                                   "pitch must be between 0 and 127, droping event",
                                   "the plugin produced an output note on event with an invalid velocity: 100.0, "
                                   "the velocity must be between 0 and 1"));
    const std::vector<PluginMidiEvent> records = takeOutgoing();
    ASSERT_EQ(records.size(), 9u);
    struct Note {
        std::int16_t kind, offset;
        std::uint16_t channel, key;
        float value;
    };
    // A velocity of 100 is taken as a MIDI value and divided by 127; -1 and nan become 0. Offsets
    // are clamped to the 64-frame block: 1000 becomes 63 and -5 becomes 0.
    const Note notes[] = {
        {2, 3, 1, 60, 100 / 127.0f}, {2, 4, 1, 61, 0.5f}, {2, 5, 1, 62, 0.0f}, {2, 6, 1, 63, 0.0f},
        {4, 63, 0, 64, 0.25f},       {3, 0, 15, 65, 0.5f},
    };
    for (std::size_t index = 0; index < std::size(notes); ++index) {
        SCOPED_TRACE(index);
        const PluginMidiEvent& record = records[index];
        // Copies: the packed record's fields have no alignment to bind a reference to.
        const std::int16_t kind = record.kind;
        const std::int16_t offset = record.sampleOffset;
        EXPECT_EQ(kind, notes[index].kind);
        EXPECT_EQ(offset, notes[index].offset);
        EXPECT_EQ(field<std::uint16_t>(record, PluginMidiEvent::NOTE_CHANNEL), notes[index].channel);
        EXPECT_EQ(field<std::uint16_t>(record, PluginMidiEvent::NOTE_KEY), notes[index].key);
        EXPECT_EQ(field<float>(record, PluginMidiEvent::NOTE_VALUE), notes[index].value);
    }
    // The poly pressure event travels as a note expression record, told apart by its type byte.
    EXPECT_EQ(records[4].data[PluginMidiEvent::EXPRESSION_TYPE], 4);
    // Legacy controller events become raw MIDI: controller 129 is pitch bend (0xE0), 128 channel
    // pressure (0xD0) and the ordinary controller 7 a control change (0xB0), each with the channel
    // in the low four bits. Channel 2 thus gives 0xE2.
    const std::uint8_t messages[3][3] = {{0xE2, 0, 64}, {0xD3, 100, 0}, {0xB4, 7, 127}};
    for (std::size_t index = 0; index < 3; ++index) {
        const PluginMidiEvent& record = records[6 + index];
        const std::int16_t kind = record.kind;
        const std::int16_t offset = record.sampleOffset;
        EXPECT_EQ(kind, PluginMidiEvent::MIDI_MESSAGE);
        EXPECT_EQ(offset, 9);
        EXPECT_THAT(std::vector<std::uint8_t>(record.data, record.data + 3),
                    ElementsAre(messages[index][0], messages[index][1], messages[index][2]));
    }

    // Each kind is reported once per instance.
    lines = reports([&] {
        process(64);
        made.idle();
    });
    EXPECT_THAT(lines, IsEmpty());
    EXPECT_EQ(takeOutgoing().size(), 9u);
}

TEST_F(Vst3ProcessTest, aFullHostBufferStopsTheCopy)
{
    std::string events;
    // The count must be above the host buffer's capacity, or the block would fit and the stop
    // would not be exercised.
    for (int index = 0; index < 300; ++index) {
        events += (index ? "," : "") + std::string("0 1 0 60 0.5");
    }
    run("out events=" + events);
    process(64);
    EXPECT_EQ(takeOutgoing().size(), static_cast<std::size_t>(mContext->getNoteOutputCapacity()));
}

TEST_F(Vst3ProcessTest, outputParameterChangesReachTheControllerAtTheNextIdle)
{
    // Two points for parameter 7 in one block: the controller gets only the later, 0.375. Id 999
    // is not among the plug-in's parameters and is dropped.
    Vst3MarkedInstance& made = run("out params=7 3 0.25,7 9 0.375,999 0 0.5");
    process(64);
    mLibrary.clearLog();
    made.idle();
    EXPECT_THAT(calls({"Controller::setParamNormalized"}), ElementsAre("Controller::setParamNormalized 7 0.375000"));
    EXPECT_EQ(native().getProcessData().outputParameterChanges->getParameterCount(), 0);
}

TEST_F(Vst3ProcessTest, theSilenceResultFollowsTheTail)
{
    struct Case {
        std::string table;
        std::vector<std::int32_t> results;
    };
    // Blocks of 512: active, then silent ones.
    const Case cases[] = {
        {"tail=1000", {1, 2, 0, 0}},
        {"tail=0", {1, 0, 0, 0}},
        {"tail=4294967295", {1, 1, 1, 1}},
        {"tail=1000\nfail Processor::canProcessSampleSize=1", {1, 2, 0, 0}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.table);
        run(test.table);
        std::vector<std::int32_t> results;
        for (std::size_t block = 0; block < test.results.size(); ++block) {
            results.push_back(process(512, block == 0));
        }
        EXPECT_EQ(results, test.results);
    }
    // run() clears the log, so this covers only the last case: a plug-in that refuses the sample
    // size is not called, yet the results follow its tail just the same.
    EXPECT_THAT(calls({"Processor::process", "Processor::block"}), IsEmpty());

    // An open editor window keeps the plug-in awake; active input starts the count again.
    Vst3MarkedInstance& made = run("tail=1000");
    made.openEditor(0, "Editor", false, 0, 0, false, 0, 0, 0, 0, 1000, 1000);
    ASSERT_NE(made.getWindow(), nullptr);
    // Two silent blocks make 1024 frames, past the tail of 1000, and still return 1 because the
    // window is open.
    EXPECT_EQ(process(512, false), 1);
    EXPECT_EQ(process(512, false), 1);
}

TEST_F(Vst3ProcessTest, aContextBoundToNoBlockNeverCallsThePlugIn)
{
    configure("");
    mPlugin = load();
    // Built by hand because run() would bind the context. The fixture does not hold this instance,
    // so the test must stop and close it itself.
    base::core::SmartPtr<Vst3MarkedInstance> made = new Vst3MarkedInstance(mHost.get(), mPlugin.get());
    made->open();
    made->finishInitialization(mSink.get());
    PluginAudioContext* context = made->getCurrentAudioContext();
    ASSERT_NE(context, nullptr);
    context->startProcessing();
    mLibrary.clearLog();
    EXPECT_EQ(context->process(64, true, true), 1);
    EXPECT_THAT(calls({"Processor::process", "Processor::block"}), IsEmpty());
    context->stopProcessing();
    made->close();
}

TEST_F(Vst3ProcessTest, blocksAfterTheFirstTakeNoHeap)
{
    run("quiet=1\nparam count=3\nparam 1=1001 0 0 0 M\nout events=0 3 1 60 0.5,65535 9 4 7 127\n"
        "out params=7 3 0.25\nmidi=0 0 1 1001");
    // The first block is left out of the check, as it may still allocate. Active and inactive
    // input alternate so that both paths are measured.
    for (int block = 0; block < 4; ++block) {
        for (std::int16_t offset = 0; offset < 8; ++offset) {
            addMidi(offset, 0x90, 60, 100);
            addMidi(offset, 0xB0, 1, 64);
            addChange(0, offset / 8.0f, static_cast<std::uint16_t>(offset));
        }
        // Created after the input is queued and read before the records are taken, so only the
        // heap use of process() is counted.
        engine::tests::AllocationCounter counter;
        process(256, block % 2 == 0);
        if (block > 0) {
            EXPECT_EQ(counter.getCount(), 0u) << block;
        }
        // Two records per block show that the output path really ran, and taking them empties the
        // host buffer for the next block.
        EXPECT_EQ(takeOutgoing().size(), 2u);
    }
}

} // namespace
} // namespace pluginhost::test
