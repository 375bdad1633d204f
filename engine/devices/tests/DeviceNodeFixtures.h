// engine/devices/tests/DeviceNodeFixtures.h — a device node run as a chain runs it, without its document: the
// processor harness's engine (48 kHz, 256-frame blocks) feeding it a stereo noise input, a note stream and the on
// switch's stream (a discrete-parameter outport filled by hand, offered by a node in the on switch's place);
// contents that add 0.25 to their audio and pass their notes on, counting runs and note-offs; the shared-memory
// flag in a plain word.
#pragma once

#include "engine/devices/DeviceChainMeterNode.h"
#include "engine/devices/NativeDeviceNode.h"

#include "engine/analysis/AnalysisNodes.h"

#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/NoteEvent.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kst::devices_test {

using core::DeviceNode;

/// Audio out = audio in + 0.25 (stereo); notes pass on. Runs only while not idle.
class AddingContents final : public core::ComponentNode {
public:
    static constexpr std::uint32_t FRAMES = 256;

    AddingContents() : mAudioOut(FRAMES, 2), mNotesOut(engine::createEventBuffer(12, 64)) {}

    std::uint32_t getNumInports() const override { return 2; }
    std::uint32_t getNumOutports() const override { return 2; }
    engine::Outport* getOutport(std::uint32_t index) override
    {
        return index == 0 ? static_cast<engine::Outport*>(&mAudioOut) : index == 1 ? &mNotesOut : nullptr;
    }
    void connectInport(std::uint32_t index, const engine::Outport* outport) override
    {
        (index == 0 ? mAudioIn : mNotesIn) = outport;
    }
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override
    {
        return mIdle ? engine::ProcessableAndProcessFunc()
                     : engine::ProcessableAndProcessFunc::of(this, &AddingContents::process);
    }
    void setIdle(bool idle)
    {
        mIdle = idle;
        updateProcessFunc(nullptr);
    }

    int runs = 0;
    int noteOffs = 0;

private:
    void process(const engine::Context* context)
    {
        ++runs;
        const auto* in = mAudioIn != nullptr ? static_cast<const engine::AudioBuffer*>(mAudioIn->findBuffer()) : nullptr;
        engine::AudioBuffer& out = *mAudioOut.getBuffer();
        out.setStride(2);
        for (std::uint32_t frame = 0; frame < context->blockFrames; ++frame) {
            for (std::uint32_t channel = 0; channel < 2; ++channel) {
                const float dry = in == nullptr ? 0.0f
                                  : in->isConstant() ? in->getSamples()[channel]
                                                     : in->getSamples()[frame * 2 + channel];
                out.getSamples()[frame * 2 + channel] = dry + 0.25f;
            }
        }
        auto& notesOut = *mNotesOut.getEvents<engine::NoteEvent>();
        notesOut.clear();
        const auto* notes =
            mNotesIn != nullptr ? static_cast<const engine::EventBuffer<engine::NoteEvent>*>(mNotesIn->findBuffer())
                                : nullptr;
        for (std::uint32_t i = 0; notes != nullptr && i < notes->getCount(); ++i) {
            noteOffs += (*notes)[i].eventType == engine::NoteEvent::NOTE_OFF ? 1 : 0;
            notesOut.add((*notes)[i]);
        }
    }

    const engine::Outport* mAudioIn = nullptr;
    const engine::Outport* mNotesIn = nullptr;
    engine::AudioOutport mAudioOut;
    engine::EventOutport mNotesOut;
    bool mIdle = false;
};

/// In the on switch's place: its outport 0 is the stream the test fills.
class SwitchStream final : public core::ComponentNode {
public:
    explicit SwitchStream(engine::Outport& stream) : mStream(stream) {}
    std::uint32_t getNumOutports() const override { return 1; }
    engine::Outport* getOutport(std::uint32_t index) override { return index == 0 ? &mStream : nullptr; }

private:
    engine::Outport& mStream;
};

struct RigOptions {
    bool engineReady = false;
    bool hasNoteOutput = false;
    bool withContents = true;
    bool withMeter = false;
    /// The meter's VU meter is a node that measures (has a process function), not none.
    bool meterMeasures = false;
    /// A constant input of this level on both channels in place of the noise, when above 0.
    float dcLevel = 0.0f;
};

class DeviceRig {
public:
    static constexpr std::uint32_t FRAMES = AddingContents::FRAMES;
    static constexpr std::uint32_t INPUT_FRAMES = FRAMES * 16;

    explicit DeviceRig(const RigOptions& options)
        : mHarness({48000.0, FRAMES, 0}),
          mInput(engine::tests::makeNoise(INPUT_FRAMES * 2, 7, 0.5f)),
          mDcLevel(options.dcLevel),
          mAudio(mDcLevel > 0.0f ? mHarness.addConstantSource({mDcLevel, mDcLevel})
                                 : mHarness.addAudioSource(2, mInput)),
          mEnabled(mHarness.addEventSource(26)),
          mNotes(mHarness.addEventSource(12))
    {
        core::DeviceNodeParts parts;
        parts.enabled = new SwitchStream(mEnabled);
        parts.outputMeter = options.withMeter ? new core::DeviceChainMeterNode(nullptr, measuringNode(options), nullptr)
                                              : nullptr;
        auto* helper = new core::EngineSharedMemoryHelperNode(nullptr);
        helper->setSlotAddress(&mFlag);
        parts.sharedMemoryHelper = helper;
        mContents = options.withContents ? new AddingContents() : nullptr;
        parts.contents = mContents;
        parts.engineReady = options.engineReady;
        parts.hasAudioOutput = true;
        parts.hasNoteOutput = options.hasNoteOutput;
        mDevice = std::make_unique<core::NativeDeviceNode>(nullptr, parts);
        mDevice->refresh();
        mDevice->connectInport(0, &mAudio);
        mDevice->connectInport(1, &mNotes);
    }
    ~DeviceRig()
    {
        // Contents the device let go of stay the test's to delete.
        const bool held = mDevice->getParts().contents == mContents;
        mDevice.reset();
        if (!held) {
            delete mContents;
        }
    }

    core::NativeDeviceNode& device() { return *mDevice; }
    AddingContents& contents() { return *mContents; }
    engine::tests::ProcessorHarness& harness() { return mHarness; }
    std::int32_t flag() const { return mFlag; }
    float input(std::size_t frame, std::uint32_t channel) const
    {
        if (mDcLevel > 0.0f) {
            return mDcLevel;
        }
        return frame < INPUT_FRAMES ? mInput[frame * 2 + channel] : 0.0f;
    }

    void setEnabledAt(std::uint64_t frame, bool enabled)
    {
        mHarness.addEvent(mEnabled, frame, engine::BoolEvent{0, static_cast<std::uint8_t>(enabled ? 1 : 0)});
    }
    void addNoteOnAt(std::uint64_t frame, std::int32_t key)
    {
        mHarness.addEvent(mNotes, frame, engine::NoteEvent(0, engine::NoteEvent::NOTE_ON, 0, key, 0.8f));
    }
    const engine::tests::Recording& recordAudio() { return mHarness.record(*mDevice->getOutport(0), 2); }

    void sendBool(std::uint32_t messageId, bool value)
    {
        engine::Arguments arguments;
        arguments.addBool(value);
        mDevice->handleMessage(messageId, &arguments);
    }
    void sendDelay(std::int32_t frames)
    {
        const std::unique_ptr<engine::Arguments> lines = mDevice->makeContentsDelayMessage(frames);
        mDevice->handleMessage(DeviceNode::CONTENTS_DELAY_MESSAGE, lines.get());
    }
    void sendContents(core::EngineObjectNode* contents)
    {
        engine::Arguments arguments;
        arguments.addEngineObject(contents);
        mDevice->handleMessage(DeviceNode::CONTENTS_MESSAGE, &arguments);
    }

    void runBlocks(int blocks)
    {
        mHarness.run(std::uint64_t{FRAMES} * static_cast<std::uint64_t>(blocks), [this](const engine::Context& context) {
            const engine::ProcessableAndProcessFunc function = mDevice->getProcessFunc();
            if (!function.isNull()) {
                function(&context);
            }
        });
    }
    /// Runs the blocks and returns the frame of every note-on the device's note output carried.
    std::vector<std::uint64_t> runBlocksCollectingNotes(int blocks)
    {
        std::vector<std::uint64_t> frames;
        for (int block = 0; block < blocks; ++block) {
            const std::uint64_t start = mHarness.getPosition();
            runBlocks(1);
            const engine::Outport* notes = mDevice->getOutport(1);
            const auto* events =
                notes != nullptr ? static_cast<const engine::EventBuffer<engine::NoteEvent>*>(notes->findBuffer())
                                 : nullptr;
            for (std::uint32_t i = 0; events != nullptr && i < events->getCount(); ++i) {
                if ((*events)[i].eventType == engine::NoteEvent::NOTE_ON) {
                    frames.push_back(start + static_cast<std::uint64_t>((*events)[i].time >> 8));
                }
            }
        }
        return frames;
    }

private:
    /// A node with a process function for the meter to hold as its VU meter, or none.
    static core::EngineObjectNode* measuringNode(const RigOptions& options)
    {
        if (!options.meterMeasures) {
            return nullptr;
        }
        auto* node = new AddingContents;
        node->setIdle(false);
        return node;
    }

    engine::tests::ProcessorHarness mHarness;
    std::vector<float> mInput;
    float mDcLevel;
    engine::AudioOutport& mAudio;
    engine::EventOutport& mEnabled;
    engine::EventOutport& mNotes;
    std::int32_t mFlag = -1;
    AddingContents* mContents = nullptr;
    std::unique_ptr<core::NativeDeviceNode> mDevice;
};

} // namespace kst::devices_test
