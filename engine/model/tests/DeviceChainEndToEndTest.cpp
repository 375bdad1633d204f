// Device chains loaded from the scripted front end over real TCP, the real node manager applying the batches and
// a test audio thread running the chain's node as the root of the graph, 256-frame blocks at 48 kHz: native
// devices whose contents add a constant run in series on the chain's cursors (the inactive one skipped), an
// empty chain falls asleep and hands its input on as it is, held notes keep a chain awake until they end, a new
// note source releases what the devices hold, the instrument-output switcher runs where the first instrument
// says (a bad position runs it nowhere), and observed input notes reach the front end.
#include "engine/devices/DeviceChain.h"
#include "engine/devices/DeviceChainNode.h"
#include "engine/devices/NativeDeviceNode.h"
#include "engine/model/core/Device.h"
#include "engine/model/tests/ContentsComponents.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "tools/frontend/tests/ListEditRequests.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/RunningDeviceNodes.h"

#include "engine/node/RetiredProcessors.h"

#include "orrery/client/tests/RecordLines.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/processors/NoteProcessors.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"

#include "orrery/core/ModelObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using engine::NoteEvent;
using orrery::core::ModelObject;
using ChainMembers = core::DeviceChainClass;

constexpr std::uint32_t CHAIN_FRAMES = 256;
constexpr std::int32_t CHAIN_HOLDER = 1;
enum : std::int32_t {
    SERIAL_CHAIN = 10,   // plays 100 (+0.25), 200 (inactive, +100) and 300 (+0.5)
    EMPTY_CHAIN = 20,
    NOTE_CHAIN = 30,   // plays 400, owns 500: note devices without contents
    ADD_QUARTER = 100,
    INACTIVE = 200,
    ADD_HALF = 300,
    NOTE_DEVICE = 400,
    LATER_NOTE_DEVICE = 500,
};
constexpr std::int32_t CHAIN_PLAYBACK = ChainMembers::PlaybackDevicesRelationshipDefinition::ID;
constexpr std::int32_t CHAIN_POSITION = ChainMembers::PositionOfFirstInstrumentAttributeDefinition::ID;
constexpr float ALTERNATIVE_LEVEL = 2.0f;

struct ChainDevice {
    std::int32_t id;
    double constant;   // 0: no contents, a note device
    bool active;
};

SmartPtr<FamilyHolder> newChainDocument(orrery::core::Model& model)
{
    return newHolderOf(model, CHAIN_HOLDER,
                       {{"device_chain", SERIAL_CHAIN}, {"device_chain", EMPTY_CHAIN}, {"device_chain", NOTE_CHAIN}},
                       [&](ModelObject& object) {
                           auto& chain = dynamic_cast<core::DeviceChain&>(object);
                           std::vector<ChainDevice> playing;
                           std::vector<ChainDevice> owned;
                           if (object.getObjectId() == SERIAL_CHAIN) {
                               playing = {{ADD_QUARTER, 0.25, true}, {INACTIVE, 100.0, false}, {ADD_HALF, 0.5, true}};
                           } else if (object.getObjectId() == NOTE_CHAIN) {
                               playing = {{NOTE_DEVICE, 0.0, true}};
                               owned = {{LATER_NOTE_DEVICE, 0.0, true}};
                           }
                           for (const ChainDevice& spec : playing) {
                               const auto device = constantAddingDevice(model, spec.id, spec.constant, spec.active);
                               chain.insertIntoDevices(device.get(), chain.getDevicesCount());
                               chain.insertIntoPlaybackDevices(device.get(), chain.getPlaybackDevicesCount());
                           }
                           for (const ChainDevice& spec : owned) {
                               chain.insertIntoDevices(constantAddingDevice(model, spec.id, spec.constant, spec.active).get(),
                                                        chain.getDevicesCount());
                           }
                       });
}

/// A different value on each channel and at each frame.
float chainInputAt(std::uint64_t frame, std::uint32_t channel)
{
    return 0.25f * std::sin(0.01f * static_cast<float>(frame % 100000) * static_cast<float>(channel + 1));
}

class DeviceChainEndToEndTest : public ::testing::Test {
protected:
    DeviceChainEndToEndTest()
    {
        core::installNodeFactory("kestrel_core.engine_object", nullptr);
        mContext.blockFrames = CHAIN_FRAMES;
        mContext.sampleRate = 48000.0;
        mFamily->session.start();
    }
    ~DeviceChainEndToEndTest() override
    {
        mFamily.reset();
        mRunning.manager.settle();
        core::RetiredProcessors::instance().deleteRetired();
    }

    /// Builds the node of the chain with id, which the audio thread runs from then on.
    void useChain(std::int32_t id)
    {
        mChainId = id;
        mFamily->session.onDocumentThread([&] {
            auto& chain = mFamily->object<core::DeviceChain>(id);
            mChain = chain.createNode<core::DeviceChainNode>();
            mChain->initialize();
        });
    }
    core::DeviceNode* deviceNode(std::int32_t id) const
    {
        core::DeviceNode* node = nullptr;
        mFamily->session.onDocumentThread(
            [&] { node = dynamic_cast<core::DeviceNode*>(mFamily->object<core::EngineObject>(id).getNode()); });
        return node;
    }
    void serve(const SmartPtr<ModelObject>& record) { mFamily->sendAndServe(*record); }

    /// Publishes what the served records queued, then on a thread of its own as the audio thread: applies the
    /// batches, runs before(block) and then the chain's block, count times, recording the output and whether
    /// the chain had a process function.
    void runBlocks(std::uint32_t count, const std::function<void(std::uint32_t)>& before = {})
    {
        mFamily->session.onDocumentThread([&] { mRunning.manager.publish(); });
        std::thread audio([&] {
            mRunning.manager.applyPublishedBatchesRtSafe();
            if (!mConnected) {
                mChain->connectInport(core::DeviceChainNode::AUDIO_INPORT, &mInput);
                mChain->connectInport(core::DeviceChainNode::NOTE_INPORT, &mNotes);
                mConnected = true;
            }
            for (std::uint32_t block = 0; block < count; ++block) {
                if (before) {
                    before(block);
                }
                runBlock();
            }
        });
        audio.join();
        mFamily->session.onDocumentThread([&] { mRunning.manager.deliverComponentMessages(); });
    }
    /// The note input of the next block.
    void playNotes(const std::vector<NoteEvent>& events)
    {
        auto& notes = *mNotes.getEvents<NoteEvent>();
        notes.clear();
        for (const NoteEvent& event : events) {
            notes.add(event);
        }
    }
    /// Connects a selector that selects the alternative audio, a constant, on the audio thread's next batch.
    void connectSwitcher(bool selectAlternative)
    {
        mAlternative.getBuffer()->setConstant(ALTERNATIVE_LEVEL);
        auto& events = *mSelector.getEvents<engine::BoolEvent>();
        events.clear();
        events.add(engine::BoolEvent{engine::CARRIED_VALUE_TIME, static_cast<std::uint8_t>(selectAlternative)});
        runBlocks(0);
        std::thread audio([&] {
            mChain->connectInport(core::DeviceChainNode::SWITCH_SELECTOR_INPORT, &mSelector);
            mChain->connectInport(core::DeviceChainNode::ALTERNATIVE_AUDIO_INPORT, &mAlternative);
        });
        audio.join();
    }

    /// Whether every frame so far left as it came.
    bool addsNothing() const
    {
        for (std::uint64_t frame = 0; frame < mFrame; ++frame) {
            if (outputAt(frame, 0) != chainInputAt(frame, 0) || outputAt(frame, 1) != chainInputAt(frame, 1)) {
                return false;
            }
        }
        return true;
    }
    float outputAt(std::uint64_t frame, std::uint32_t channel) const { return mOutput.at(frame * 2 + channel); }
    float preFxAt(std::uint64_t frame, std::uint32_t channel) const { return mPreFx.at(frame * 2 + channel); }
    std::uint64_t frames() const { return mFrame; }

    engine::tests::TestEngine mEngine{static_cast<std::int32_t>(CHAIN_FRAMES), 48000.0};
    RunningDeviceNodes<FrontEndBatches> mRunning;
    std::unique_ptr<FamilySession> mFamily =
        std::make_unique<FamilySession>(sharedSchemaModel(), newChainDocument(schemaModel()), CHAIN_HOLDER);
    core::DeviceChainNode* mChain = nullptr;
    std::int32_t mChainId = 0;
    /// Per block: whether the chain had a process function, and the text of its note output.
    std::vector<bool> mChosen;
    std::vector<std::string> mNotesOut;
    std::vector<float> mOutput;
    std::vector<float> mPreFx;
    /// Per block: whether outport 0 resolved to the input's own buffer.
    std::vector<bool> mOutputIsInput;
    engine::AudioOutport mInput{CHAIN_FRAMES, 2};

private:
    void runBlock()
    {
        float* samples = mInput.getBuffer()->getSamples();
        for (std::uint32_t i = 0; i < 2 * CHAIN_FRAMES; ++i) {
            samples[i] = chainInputAt(mFrame + i / 2, i % 2);
        }
        mInput.getBuffer()->setStride(2);
        const engine::ProcessableAndProcessFunc function = mChain->getProcessFunc();
        mChosen.push_back(!function.isNull());
        if (!function.isNull()) {
            ++mContext.blockCounter;
            function(&mContext);
        }
        playNotes({});
        record(mChain->getOutport(core::DeviceChainNode::AUDIO_OUTPORT), mOutput);
        record(&mChain->getPreFxAudio(), mPreFx);
        mOutputIsInput.push_back(mChain->getOutport(0)->findBuffer() == mInput.getBuffer());
        const auto* notes = static_cast<const engine::EventBuffer<NoteEvent>*>(
            mChain->getOutport(core::DeviceChainNode::NOTE_OUTPORT)->findBuffer());
        std::string text;
        for (std::uint32_t i = 0; !function.isNull() && i < notes->getCount(); ++i) {
            text += ((*notes)[i].eventType == NoteEvent::NOTE_ON ? "+" : "-") + std::to_string((*notes)[i].key) + " ";
        }
        mNotesOut.push_back(text);
        mFrame += CHAIN_FRAMES;
    }
    void record(const engine::Outport* out, std::vector<float>& into) const
    {
        const auto* buffer = static_cast<const engine::AudioBuffer*>(out->findBuffer());
        for (std::uint32_t i = 0; i < 2 * CHAIN_FRAMES; ++i) {
            into.push_back(buffer->getSamples()[buffer->isConstant() ? i % 2 : i]);
        }
    }

    engine::Context mContext;
    engine::EventOutport mNotes{engine::createEventBuffer(12, 64)};
    engine::DiscreteParameterOutport mSelector{engine::createEventBuffer(26, 8)};
    engine::AudioOutport mAlternative{CHAIN_FRAMES, 2};
    bool mConnected = false;
    std::uint64_t mFrame = 0;
};

TEST_F(DeviceChainEndToEndTest, DevicesRunInSeriesTheInactiveOneSkippedAndARemovalTakesEffectNextBlock)
{
    useChain(SERIAL_CHAIN);
    core::DeviceNode* inactive = deviceNode(INACTIVE);
    ASSERT_NE(inactive, nullptr);
    runBlocks(2);
    for (std::uint64_t frame = 0; frame < 2 * CHAIN_FRAMES; ++frame) {
        for (std::uint32_t channel = 0; channel < 2; ++channel) {
            ASSERT_FLOAT_EQ(outputAt(frame, channel), chainInputAt(frame, channel) + 0.75f) << frame;
        }
    }
    EXPECT_TRUE(inactive->getProcessFunc().isNull());
    EXPECT_FALSE(inactive->isStarted()) << "an inactive device's contents never start";

    // The middle device goes: nothing changes; then the first: the last reads the input from the next block.
    serve(removal(SERIAL_CHAIN, CHAIN_PLAYBACK, 1));
    runBlocks(1);
    serve(removal(SERIAL_CHAIN, CHAIN_PLAYBACK, 0));
    runBlocks(1);
    for (std::uint64_t frame = 2 * CHAIN_FRAMES; frame < 4 * CHAIN_FRAMES; ++frame) {
        const float added = frame < 3 * CHAIN_FRAMES ? 0.75f : 0.5f;
        ASSERT_FLOAT_EQ(outputAt(frame, 1), chainInputAt(frame, 1) + added) << frame;
    }
    EXPECT_EQ(mChosen, (std::vector<bool>{true, true, true, true}));
}

TEST_F(DeviceChainEndToEndTest, AnEmptyChainSleepsAfterOneBlockAndItsOutputIsTheInputItself)
{
    useChain(EMPTY_CHAIN);
    // The owner reports an active input for one block, then a quiet one.
    runBlocks(4, [&](std::uint32_t block) {
        mChain->setInputActivity(core::DeviceChainNode::AUDIO_INPORT, block == 1);
    });
    EXPECT_EQ(mChosen, (std::vector<bool>{false, true, true, false}));
    EXPECT_EQ(mOutputIsInput, (std::vector<bool>{true, true, true, true}));
    EXPECT_TRUE(addsNothing());
}

TEST_F(DeviceChainEndToEndTest, HeldNotesKeepTheChainAwakeUntilTheirNoteOffsHaveLeft)
{
    useChain(EMPTY_CHAIN);
    runBlocks(2, [&](std::uint32_t block) {
        if (block == 0) {
            // The chain sleeps after its first block; the owner's activity report wakes it for the note.
            mChain->setInputActivity(core::DeviceChainNode::NOTE_INPORT, true);
            playNotes({NoteEvent(0, NoteEvent::NOTE_ON, 0, 60, 0.7f)});
        } else {
            mChain->setInputActivity(core::DeviceChainNode::NOTE_INPORT, false);
        }
    });
    runBlocks(2);
    EXPECT_TRUE(mChain->getNoteOutputMute().hasHeldNotes());
    runBlocks(3, [&](std::uint32_t block) {
        if (block == 0) {
            mChain->setInputActivity(core::DeviceChainNode::NOTE_INPORT, true);
            playNotes({NoteEvent(5 << 8, NoteEvent::NOTE_OFF, 0, 60, 0.0f)});
            mChain->setInputActivity(core::DeviceChainNode::NOTE_INPORT, false);
        }
    });
    EXPECT_EQ(mNotesOut, (std::vector<std::string>{"+60 ", "", "", "", "-60 ", "", ""}));
    // Held from block 0 to 4; block 5 clears the note-off from the output, then the chain sleeps.
    EXPECT_EQ(mChosen, (std::vector<bool>{true, true, true, true, true, true, false}));
}

TEST_F(DeviceChainEndToEndTest, ANoteSourceAddedWhileNotesSoundReleasesThemAtTheNextBlock)
{
    useChain(NOTE_CHAIN);
    core::DeviceNode* first = deviceNode(NOTE_DEVICE);
    ASSERT_NE(first, nullptr);
    runBlocks(2, [&](std::uint32_t block) {
        if (block == 0) {
            playNotes({NoteEvent(0, NoteEvent::NOTE_ON, 0, 60, 0.7f), NoteEvent(0, NoteEvent::NOTE_ON, 0, 64, 0.7f)});
        }
    });
    EXPECT_TRUE(first->getInputNoteMute().hasHeldNotes());
    EXPECT_TRUE(mChain->getNoteOutputMute().hasHeldNotes());

    serve(insertionOfId(NOTE_CHAIN, CHAIN_PLAYBACK, LATER_NOTE_DEVICE, 1));
    runBlocks(2);
    EXPECT_FALSE(first->getInputNoteMute().hasHeldNotes()) << "the earlier device released too";
    EXPECT_FALSE(mChain->getNoteOutputMute().hasHeldNotes());
    EXPECT_EQ(mNotesOut, (std::vector<std::string>{"+60 +64 ", "", "-60 -64 ", ""}));
}

TEST_F(DeviceChainEndToEndTest, TheSwitcherRunsWhereTheFirstInstrumentSaysAndABadPositionRunsItNowhere)
{
    const struct {
        std::int32_t position;
        bool selectAlternative;
        float added;   // to the input; NAN: the alternative plus 0.5
        bool preFxIsAlternative;
    } rows[] = {
        {-1, true, 0.0f, false},   // before the first device: the alternative through all of them
        {-1, false, 0.75f, false},
        {0, true, NAN, true},   // after the first device: the alternative, then +0.5
        {1, true, 0.75f, false},   // after the inactive device: it does not run
        {7, true, 0.75f, false},
        {-5, true, 0.75f, false},
    };
    useChain(SERIAL_CHAIN);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.position);
        connectSwitcher(row.selectAlternative);
        serve(int32StoreRequest(SERIAL_CHAIN, CHAIN_POSITION, row.position));
        const std::uint64_t from = frames();
        runBlocks(1);
        for (std::uint64_t frame = from; frame < frames(); ++frame) {
            const float expected = std::isnan(row.added) ? ALTERNATIVE_LEVEL + 0.5f
                                   : row.position == -1 && row.selectAlternative
                                       ? ALTERNATIVE_LEVEL + 0.75f
                                       : chainInputAt(frame, 0) + row.added;
            ASSERT_FLOAT_EQ(outputAt(frame, 0), expected) << frame;
            ASSERT_FLOAT_EQ(preFxAt(frame, 0), row.preFxIsAlternative ? ALTERNATIVE_LEVEL : chainInputAt(frame, 0))
                << frame;
        }
    }
}

TEST_F(DeviceChainEndToEndTest, ObservedInputNoteOnsReachTheFrontEndOnceABlockAtTheirLoudest)
{
    useChain(EMPTY_CHAIN);
    serve(boolStoreRequest(EMPTY_CHAIN, ChainMembers::ObserveInputEventsAttributeDefinition::ID, true));
    runBlocks(3, [&](std::uint32_t block) {
        mChain->setInputActivity(core::DeviceChainNode::NOTE_INPORT, true);
        if (block == 0) {
            playNotes({NoteEvent(0, NoteEvent::NOTE_ON, 0, 60, 0.3f), NoteEvent(9 << 8, NoteEvent::NOTE_ON, 0, 62, 0.8f)});
        } else if (block == 1) {
            playNotes({NoteEvent(0, NoteEvent::NOTE_OFF, 0, 60, 0.9f), NoteEvent(1, NoteEvent::NOTE_OFF, 0, 62, 0.9f)});
        }
    });
    // A marker from the document thread follows: had block 1 sent anything, it would come first.
    mFamily->session.onDocumentThread([&] {
        engine::Arguments marker;
        marker.addFloat(0.25f);
        mFamily->object<core::DeviceChain>(EMPTY_CHAIN).handleNodeMessage(core::DeviceChainNode::PLAYED_NOTE_MESSAGE,
                                                                          &marker);
    });
    const auto line = [](const char* velocity) {
        return "invoke_operation_request " + std::to_string(EMPTY_CHAIN) + "." +
               std::to_string(ChainMembers::EventPlayedOnEngineOperationDefinition::ID) +
               "(float_protocol_value = " + velocity + ")";
    };
    // The document thread may send both in one composite when it is slow to flush.
    EXPECT_THAT(orrery::client::testing::receiveLines(2, [&] { return mFamily->session.receive(); },
                                                        orrery::client::testing::appendRequestLines),
                ::testing::ElementsAre(line("0.8"), line("0.25")));
}

} // namespace
} // namespace kst::model_test
