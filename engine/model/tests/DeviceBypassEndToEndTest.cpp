// A native device whose contents add a constant 0.25 to their stereo input through a sum atom, loaded from the
// scripted front end over real TCP, its "enabled" switch run by the switch's own value node, the real node manager
// applying the batches and a test audio thread running the device block after block at 48 kHz in 256-frame
// blocks, as a chain would: the front end's "enabled" fades the output between wet and dry and stops or starts
// the contents, "device_contents_delay" delays the dry audio and notes, "is_engine_ready" holds the device dry
// until it comes, and "effective_active" takes the device out of the graph. Then ten seconds of direct current
// switched every tenth of a second, written as a WAVE file that sox measures.
#include "engine/control/IntegerValueAtomNodes.h"
#include "engine/devices/ModuleNodes.h"
#include "engine/devices/NativeDeviceNode.h"
#include "engine/model/core/BooleanValueAtom.h"
#include "engine/model/core/Device.h"
#include "engine/model/core/DeviceContents.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/tests/ContentsComponents.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/RecordedNodesTest.h"
#include "engine/model/tests/RunningDeviceNodes.h"
#include "engine/model/tests/SoxSteps.h"

#include "engine/node/RetiredProcessors.h"

#include "engine/analysis/AnalysisNodes.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/media/tests/WaveTestSupport.h"

#include "base/core/tests/TemporaryDirectory.h"

#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;
using DeviceMembers = core::DeviceClass;

constexpr std::uint32_t DEVICE_FRAMES = 256;
constexpr std::int32_t BYPASS_HOLDER = 1;
constexpr std::int32_t BYPASS_DEVICE = 10;
constexpr std::int32_t BYPASS_CONTENTS = 11;
constexpr std::int32_t BYPASS_IN = 20;
constexpr std::int32_t BYPASS_SUM = 40;
constexpr const char* SHARED_MEMORY_HELPER = "kestrel_core.engine_shared_memory_helper";
/// The 10 ms fade at 48 kHz.
constexpr float FADE_STEP = 1.0f / 480.0f;

SmartPtr<FamilyHolder> newBypassDocument(orrery::core::Model& model)
{
    return newHolderOf(model, BYPASS_HOLDER, {{"native_device", BYPASS_DEVICE}}, [&](ModelObject& object) {
        auto& device = dynamic_cast<core::Device&>(object);
        setAsRead<DeviceMembers::HasAudioOutputAttributeDefinition>(device, true);
        setAsRead<DeviceMembers::HasNoteOutputAttributeDefinition>(device, true);
        const auto contents = constantAddingContents(model, BYPASS_CONTENTS, BYPASS_IN, 0.25);
        device.setDeviceContents(contents.get());
    });
}

/// A different value on each channel and at each frame of the stream.
float inputAt(std::uint64_t frame, std::uint32_t channel)
{
    return 0.5f * std::sin(0.01f * static_cast<float>(frame % 100000) * static_cast<float>(channel + 1));
}

class DeviceBypassEndToEndTest : public ::testing::Test {
protected:
    DeviceBypassEndToEndTest()
    {
        // The sum atom takes the plain atom node it runs in, the on switch its value node, the flag's helper its
        // own.
        core::installNodeFactory("kestrel_core.engine_object", nullptr);
        core::installDiscreteValueNodeFactories();
        core::installNodeFactory(SHARED_MEMORY_HELPER, core::newNodeOf<core::EngineSharedMemoryHelperNode>);
        mContext.blockFrames = DEVICE_FRAMES;
        mContext.sampleRate = 48000.0;
        mFamily->session.start();
        mFamily->session.onDocumentThread([&] {
            core::Device& device = mFamily->object<core::Device>(BYPASS_DEVICE);
            mEnabledId = device.getEnabled()->getObjectId();
            mDevice = device.createNode<core::NativeDeviceNode>();
            mDevice->initialize();
            mSum = dynamic_cast<core::ComponentNode*>(mFamily->object<core::EngineObject>(BYPASS_SUM).getNode());
        });
    }
    ~DeviceBypassEndToEndTest() override
    {
        mFamily.reset();
        EXPECT_EQ(mRunning.manager.settle(), 0u) << "every node the document released is deleted once";
        core::RetiredProcessors::instance().deleteRetired();
        for (const char* name : {"kestrel_core.boolean_value_atom", "kestrel_core.integer_value_atom",
                                 "kestrel_core.indexed_value_atom", SHARED_MEMORY_HELPER}) {
            core::installNodeFactory(name, nullptr);
        }
    }

    void serve(const SmartPtr<ModelObject>& record) { mFamily->sendAndServe(*record); }
    void setEnabled(bool enabled)
    {
        serve(boolStoreRequest(mEnabledId, core::BooleanValueAtomClass::ValueAttributeDefinition::ID, enabled));
    }
    void setDeviceFlag(std::int32_t memberId, bool value) { serve(boolStoreRequest(BYPASS_DEVICE, memberId, value)); }
    void setDelay(std::int32_t frames)
    {
        serve(int32StoreRequest(BYPASS_DEVICE, DeviceMembers::DeviceContentsDelayAttributeDefinition::ID, frames));
    }
    void addNoteOnAt(std::uint64_t frame) { mNoteOns.push_back(frame); }

    /// Publishes what the served records queued, then on a thread of its own as the audio thread: applies the
    /// batches and runs count blocks of the stream, recording the device's output, the frames of the note-ons it
    /// sent, whether it had a process function and whether the sum ran in each block.
    void runBlocks(std::uint32_t count)
    {
        mFamily->session.onDocumentThread([&] {
            mRunning.manager.deliverComponentMessages();
            mRunning.manager.publish();
        });
        std::thread audio([&] {
            mRunning.manager.applyPublishedBatchesRtSafe();
            mDevice->connectInport(core::DeviceNode::AUDIO_PORT, &mInput);
            mDevice->connectInport(core::DeviceNode::NOTE_PORT, &mNotes);
            for (std::uint32_t block = 0; block < count; ++block) {
                runBlock();
            }
        });
        audio.join();
    }

    float outputAt(std::uint64_t frame, std::uint32_t channel) const { return mOutput.at(frame * 2 + channel); }

    engine::tests::TestEngine mEngine{static_cast<std::int32_t>(DEVICE_FRAMES), 48000.0};
    RunningDeviceNodes<FrontEndBatches> mRunning;
    std::unique_ptr<FamilySession> mFamily =
        std::make_unique<FamilySession>(sharedSchemaModel(), newBypassDocument(schemaModel()), BYPASS_HOLDER);
    core::NativeDeviceNode* mDevice = nullptr;
    core::ComponentNode* mSum = nullptr;
    std::int32_t mEnabledId = 0;
    /// Per block: whether the device had a process function, and whether the sum ran.
    std::vector<bool> mChosen;
    std::vector<bool> mSumRan;
    std::vector<float> mOutput;
    std::vector<std::uint64_t> mNoteOnsOut;
    /// A constant input of this level on both channels in place of the wave, when above 0.
    float mDcLevel = 0.0f;

private:
    void runBlock()
    {
        const std::uint64_t start = mFrame;
        float* samples = mInput.getBuffer()->getSamples();
        for (std::uint32_t i = 0; i < 2 * DEVICE_FRAMES; ++i) {
            samples[i] = mDcLevel > 0.0f ? mDcLevel : inputAt(start + i / 2, i % 2);
        }
        mInput.getBuffer()->setStride(2);
        auto& notes = *mNotes.getEvents<engine::NoteEvent>();
        notes.clear();
        for (const std::uint64_t frame : mNoteOns) {
            if (frame >= start && frame < start + DEVICE_FRAMES) {
                notes.add(engine::NoteEvent(static_cast<std::int32_t>((frame - start) << 8), engine::NoteEvent::NOTE_ON,
                                            0, 60, 0.8f));
            }
        }
        const float sumBefore = sumSample();
        const engine::ProcessableAndProcessFunc function = mDevice->getProcessFunc();
        mChosen.push_back(!function.isNull());
        if (!function.isNull()) {
            ++mContext.blockCounter;
            function(&mContext);
        }
        mSumRan.push_back(sumSample() != sumBefore);
        const engine::Outport* out = mDevice->getOutport(core::DeviceNode::AUDIO_PORT);
        const auto* buffer = out != nullptr ? static_cast<const engine::AudioBuffer*>(out->findBuffer()) : nullptr;
        const bool heard = !function.isNull() && buffer != nullptr;
        for (std::uint32_t i = 0; i < 2 * DEVICE_FRAMES; ++i) {
            mOutput.push_back(heard ? buffer->getSamples()[buffer->isConstant() ? i % 2 : i] : NAN);
        }
        const engine::Outport* notesOut = mDevice->getOutport(core::DeviceNode::NOTE_PORT);
        const auto* events = notesOut != nullptr && !function.isNull()
                                 ? static_cast<const engine::EventBuffer<engine::NoteEvent>*>(notesOut->findBuffer())
                                 : nullptr;
        for (std::uint32_t i = 0; events != nullptr && i < events->getCount(); ++i) {
            if ((*events)[i].eventType == engine::NoteEvent::NOTE_ON) {
                mNoteOnsOut.push_back(start + static_cast<std::uint64_t>((*events)[i].time >> 8));
            }
        }
        mFrame += DEVICE_FRAMES;
    }
    /// The sum's first sample, which changes whenever it runs on the changing input.
    float sumSample() const
    {
        const engine::Outport* out = mSum != nullptr ? mSum->getOutport(0) : nullptr;
        const auto* buffer = out != nullptr ? static_cast<const engine::AudioBuffer*>(out->findBuffer()) : nullptr;
        return buffer != nullptr ? buffer->getSamples()[0] : NAN;
    }

    engine::Context mContext;
    engine::AudioOutport mInput{DEVICE_FRAMES, 2};
    engine::EventOutport mNotes{engine::createEventBuffer(12, 64)};
    std::vector<std::uint64_t> mNoteOns;
    std::uint64_t mFrame = 0;
};

TEST_F(DeviceBypassEndToEndTest, DisablingFadesToTheInputOverExactly480SamplesThenTheContentsStopUntilEnabled)
{
    setDeviceFlag(DeviceMembers::IsEngineReadyAttributeDefinition::ID, true);
    setEnabled(true);
    runBlocks(2);
    for (std::uint64_t frame = 0; frame < 512; ++frame) {
        ASSERT_EQ(outputAt(frame, 1), inputAt(frame, 1) + 0.25f) << "frame " << frame;
    }

    setEnabled(false);
    runBlocks(4);
    // From frame 512 on the wet share falls by one step before each frame: 0 at frame 991, 480 frames on.
    for (std::uint64_t frame = 512; frame < 6 * 256; ++frame) {
        const float wet = std::max(0.0f, 1.0f - FADE_STEP * static_cast<float>(frame - 511));
        ASSERT_NEAR(outputAt(frame, 0), inputAt(frame, 0) + 0.25f * wet, 2e-5f) << "frame " << frame;
        if (frame >= 991) {
            ASSERT_EQ(outputAt(frame, 0), inputAt(frame, 0)) << "dry from frame " << frame;
        }
    }
    EXPECT_NE(outputAt(990, 0), inputAt(990, 0)) << "still fading one frame before";
    // Block 3 ends the fade; blocks 4 and 5 find it over and leave the contents stopped.
    EXPECT_EQ(mSumRan, (std::vector<bool>{true, true, true, true, false, false}));

    setEnabled(true);
    runBlocks(2);
    EXPECT_EQ(mSumRan.back(), true);
    EXPECT_EQ(mSumRan[6], true) << "the contents run in the block that carries the change";
    EXPECT_NEAR(outputAt(6 * 256, 0), inputAt(6 * 256, 0) + 0.25f * FADE_STEP, 2e-5f);
    EXPECT_NEAR(outputAt(7 * 256 - 1, 0), inputAt(7 * 256 - 1, 0) + 0.25f * 256.0f * FADE_STEP, 2e-5f);
}

TEST_F(DeviceBypassEndToEndTest, TheContentsDelayHoldsBackTheDryAudioAndNotesByItsFramesAndZeroHoldsNothing)
{
    setDeviceFlag(DeviceMembers::IsEngineReadyAttributeDefinition::ID, true);
    setEnabled(false);
    setDelay(256);
    addNoteOnAt(10);
    runBlocks(4);
    for (std::uint64_t frame = 0; frame < 4 * 256; ++frame) {
        const float expected = frame >= 256 ? inputAt(frame - 256, 0) : 0.0f;
        ASSERT_EQ(outputAt(frame, 0), expected) << "frame " << frame;
    }
    EXPECT_EQ(mNoteOnsOut, std::vector<std::uint64_t>{266});

    setDelay(0);
    addNoteOnAt(4 * 256 + 10);
    runBlocks(2);
    for (std::uint64_t frame = 4 * 256; frame < 6 * 256; ++frame) {
        ASSERT_EQ(outputAt(frame, 1), inputAt(frame, 1)) << "frame " << frame;
    }
    EXPECT_EQ(mNoteOnsOut, (std::vector<std::uint64_t>{266, 4 * 256 + 10}));
}

TEST_F(DeviceBypassEndToEndTest, UntilTheEngineIsReadyTheDeviceIsDryThenItJumpsToTheSwitchAndFadesFromThere)
{
    setEnabled(true);
    runBlocks(2);
    for (std::uint64_t frame = 0; frame < 512; ++frame) {
        ASSERT_EQ(outputAt(frame, 0), inputAt(frame, 0)) << "frame " << frame;
    }
    EXPECT_EQ(mSumRan, (std::vector<bool>{false, false}));

    setDeviceFlag(DeviceMembers::IsEngineReadyAttributeDefinition::ID, true);
    runBlocks(1);
    for (std::uint64_t frame = 512; frame < 768; ++frame) {
        ASSERT_EQ(outputAt(frame, 0), inputAt(frame, 0) + 0.25f) << "wet at once, frame " << frame;
    }
    setEnabled(false);
    runBlocks(1);
    EXPECT_NEAR(outputAt(768, 0), inputAt(768, 0) + 0.25f * (1.0f - FADE_STEP), 2e-5f) << "a fade now";
    EXPECT_NEAR(outputAt(1023, 0), inputAt(1023, 0) + 0.25f * (1.0f - 256.0f * FADE_STEP), 2e-5f);
}

TEST_F(DeviceBypassEndToEndTest, AnInactiveDeviceIsNotRunAndRunsWetAgainOnceActive)
{
    setDeviceFlag(DeviceMembers::IsEngineReadyAttributeDefinition::ID, true);
    setEnabled(true);
    runBlocks(1);
    setDeviceFlag(DeviceMembers::EffectiveActiveAttributeDefinition::ID, false);
    runBlocks(2);
    setDeviceFlag(DeviceMembers::EffectiveActiveAttributeDefinition::ID, true);
    runBlocks(1);
    EXPECT_EQ(mChosen, (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(mSumRan, (std::vector<bool>{true, false, false, true}));
    for (std::uint64_t frame = 3 * 256; frame < 4 * 256; ++frame) {
        ASSERT_EQ(outputAt(frame, 1), inputAt(frame, 1) + 0.25f) << "frame " << frame;
    }
}

TEST_F(DeviceBypassEndToEndTest, TenSecondsOfDirectCurrentSwitchedEveryTenthOfASecondStepNoFurtherThanTheFade)
{
    if (!engine::tests::haveTool("sox")) {
        GTEST_SKIP() << "sox is not installed (scripts/setup.sh installs it)";
    }
    mDcLevel = 0.5f;
    setDeviceFlag(DeviceMembers::IsEngineReadyAttributeDefinition::ID, true);
    // 19 blocks are 101 ms: 99 switches in 1,875 blocks, each taking effect at a block's start.
    constexpr std::uint32_t BLOCKS = 1875;
    constexpr std::uint32_t SWITCH_BLOCKS = 19;
    for (std::uint32_t block = 0; block < BLOCKS; block += SWITCH_BLOCKS) {
        setEnabled((block / SWITCH_BLOCKS) % 2 == 0);
        runBlocks(std::min(SWITCH_BLOCKS, BLOCKS - block));
    }
    EXPECT_FLOAT_EQ(outputAt(SWITCH_BLOCKS * 256 - 1, 0), 0.75f);
    EXPECT_FLOAT_EQ(outputAt(2 * SWITCH_BLOCKS * 256 - 1, 0), 0.5f);

    const base::core::tests::TemporaryDirectory directory;
    const std::string path = directory.native("switched.wav");
    writeLeftChannel(path, mOutput);
    const double largest = soxMaximumDelta(path);
    // sox prints six decimals of the step of 0.25 / 480.
    EXPECT_LE(largest, 0.000521 + 1e-6);
    EXPECT_GE(largest, 0.000520) << "the switch faded";
}

} // namespace
} // namespace kst::model_test
