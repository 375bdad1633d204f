// engine/mixer/tests/StripRig.h — a track strip built from its model objects as a document's reader fills them
// (linear volume 0 to 2 and pan −1 to 1 without smoothing, the mute button, a stereo meter publishing into a
// local record, the crossfader assignment), run block by block by the processor harness at 48 kHz in 256-frame
// blocks (each a display tick) from a stereo source the test chooses, with the real node manager applying the edits of the document
// thread between blocks.
#pragma once

#include "engine/mixer/MixerRecords.h"
#include "engine/mixer/SendModuleNode.h"
#include "engine/mixer/TrackMixerModuleNode.h"

#include "engine/routing/AudioSourceNodes.h"
#include "engine/routing/RoutingNodes.h"

#include "engine/control/BooleanValueAtomNode.h"
#include "engine/control/DecimalValueAtomNode.h"
#include "engine/control/IntegerValueAtomNodes.h"

#include "engine/analysis/AnalysisNodes.h"

#include "engine/model/core/BooleanValueAtom.h"
#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/DecimalValueType.h"
#include "engine/model/core/EngineSharedMemoryHelper.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/SendAudioSource.h"
#include "engine/model/core/SendModule.h"
#include "engine/model/core/SharedMemoryAnalysisAtom.h"
#include "engine/model/core/TrackMixerModule.h"

#include "engine/node/NodeManager.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/EnumValueDefinition.h"
#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/Model.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/String.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kst::mixer_test {

using base::core::SmartPtr;
using orrery::core::ModelObject;

constexpr std::uint32_t FRAMES = 256;
constexpr double RATE = 48000.0;
/// The mute's ramp: 20 ms.
constexpr std::uint32_t FADE_FRAMES = 960;

/// The pan law.
inline double panLaw(double x)
{
    return 1.1805121 * x - 0.180356 * x * x;
}

class StripRig {
public:
    StripRig() : mHarness({RATE, FRAMES, 0})
    {
        static std::once_flag pools;
        std::call_once(pools, [] { base::core::createFixedBlockPools(); });
        core::registerKestrelCoreModule(*mModel);
        core::installAnalysisNodeFactories();
        core::installDecimalValueNodeFactories();
        core::installDiscreteValueNodeFactories();
        core::installRoutingNodeFactories();
        core::installMixerNodeFactories();
        core::NodeManager::setRunning(mManager.get());
        // Every block publishes the meter, so that a silent one falls asleep.
        mHarness.getContext().displayTick = true;
    }
    /// The objects go first, leaving their nodes to the strip (or the root that holds it), which goes last and
    /// deletes what it holds.
    ~StripRig()
    {
        core::NodeManager::setRunning(nullptr);
        core::EngineObjectNode* root = mRoot != nullptr ? mRoot : mMixer != nullptr ? mMixer->getNode() : nullptr;
        mObjects.clear();
        mMixer = nullptr;
        delete root;
        // Other tests of the binary make strips and sends of their own, whose nodes they keep themselves.
        for (const char* className : {"kestrel_core.track_mixer_module", "kestrel_core.send_module"}) {
            core::installNodeFactory(className, nullptr);
        }
    }

    /// The node the rig deletes last, in place of the strip's: one that holds the strip's node, or none.
    void setRoot(core::EngineObjectNode* root) { mRoot = root; }

    SmartPtr<ModelObject> make(const char* className)
    {
        SmartPtr<ModelObject> object = makeLoose(className);
        mObjects.push_back(object);
        return object;
    }
    /// A new object of the class that the rig does not keep.
    SmartPtr<ModelObject> makeLoose(const char* className)
    {
        SmartPtr<ModelObject> object(mModel->getClass(base::core::String("kestrel_core.") + className)->newInstance());
        object->initializeProperties();
        return object;
    }

    /// A linear decimal value atom of the class between minimum and maximum, without smoothing, at value.
    ModelObject& decimalAtom(const char* className, double minimum, double maximum, double value)
    {
        SmartPtr<ModelObject> type = make("decimal_value_type");
        auto& typeClass = *type->getClassDefinition();
        core::DecimalValueTypeClass::MinAttributeDefinition::in(typeClass).setValueSilently(*type, minimum);
        core::DecimalValueTypeClass::MaxAttributeDefinition::in(typeClass).setValueSilently(*type, maximum);
        core::DecimalValueTypeClass::ParameterSmoothingAttributeDefinition::in(typeClass).setValueSilently(*type,
                                                                                                         false);
        for (auto* domain : {&core::DecimalValueTypeClass::DomainAttributeDefinition::in(typeClass),
                             &core::DecimalValueTypeClass::EngineDomainAttributeDefinition::in(typeClass)}) {
            setEnum(*type, *domain, "linear");
        }
        SmartPtr<ModelObject> atom = make(className);
        orrery::core::replaceValue<core::DecimalValueAtomClass::ValueTypeRelationshipDefinition>(*atom, type.get());
        dynamic_cast<core::DecimalValueAtom&>(*atom).setValue(value);
        return *atom;
    }

    /// The track strip with its atoms; its node is made by the first call of strip().
    core::TrackMixerModule& mixer(double volume = 1.0, double pan = 0.0)
    {
        if (mMixer == nullptr) {
            SmartPtr<ModelObject> made = make("track_mixer_module");
            mMixer = &dynamic_cast<core::TrackMixerModule&>(*made);
            using Mixer = core::MixerModuleClass;
            orrery::core::replaceValue<Mixer::VolumeRelationshipDefinition>(
                *mMixer, &decimalAtom("volume_value_atom", 0.0, 2.0, volume));
            orrery::core::replaceValue<Mixer::PanRelationshipDefinition>(
                *mMixer, &decimalAtom("pan_value_atom", -1.0, 1.0, pan));
            mMute = make("mute_value_atom").get();
            orrery::core::replaceValue<Mixer::MuteRelationshipDefinition>(*mMixer, mMute);
            SmartPtr<ModelObject> meter = make("vu_meter_atom");
            orrery::core::replaceValue<core::SharedMemoryAnalysisAtomClass::EngineAnalysisHelperRelationshipDefinition>(
                *meter, make("engine_shared_memory_helper").get());
            orrery::core::replaceValue<Mixer::VuMeterRelationshipDefinition>(*mMixer, meter.get());
            orrery::core::replaceValue<core::TrackMixerModuleClass::CrossfadeModeRelationshipDefinition>(
                *mMixer, make("crossfade_mode_value_atom").get());
        }
        return *mMixer;
    }

    /// A send of the strip, made as the reader makes one: a send amount from 0 to 1 at amount, a stereo output.
    core::SendModule& send(double amount, bool preFader = false)
    {
        SmartPtr<ModelObject> made = make("send_module");
        auto& send = dynamic_cast<core::SendModule&>(*made);
        using Send = core::SendModuleClass;
        orrery::core::replaceValue<Send::SendAmountRelationshipDefinition>(
            send, &decimalAtom("send_value_atom", 0.0, 1.0, amount));
        SmartPtr<ModelObject> output = make("send_audio_source");
        auto& outputClass = *output->getClassDefinition();
        setEnum(*output, core::SendAudioSourceClass::AudioBusTypeAttributeDefinition::in(outputClass), "stereo");
        orrery::core::replaceValue<Send::SendOutputRelationshipDefinition>(send, output.get());
        Send::PreFaderResultAttributeDefinition::in(*send.getClassDefinition()).setValueSilently(send, preFader);
        return send;
    }

    /// The strip's node, made, refreshed and initialised on first use, fed from the input, and publishing its
    /// meter into meterRecord().
    core::TrackMixerModuleNode& strip()
    {
        auto* node = dynamic_cast<core::TrackMixerModuleNode*>(core::EngineObject::initializedNodeOf(&mixer()));
        if (!mStripReady) {
            mStripReady = true;
            node->connectInport(core::MixerModuleNode::INPUT_INPORT, mInput);
            auto* meter = dynamic_cast<core::VuMeterNode*>(node->getMeterNode());
            meter->getHelperNode()->setSlotAddress(&mMeterRecord);
            engine::Arguments publishing;
            publishing.addBool(true);
            meter->getHelperNode()->handleMessage(core::EngineAnalysisHelperNode::PUBLISHING_MESSAGE, &publishing);
            node->refreshProcessFunc();
        }
        return *node;
    }

    /// The input: interleaved stereo samples from the first frame on, or a constant frame.
    void feed(std::vector<float> samples) { mInput = &mHarness.addAudioSource(2, std::move(samples)); }
    void feedConstant(float left, float right) { mInput = &mHarness.addConstantSource({left, right}); }

    /// An edit of the document thread, applied before the next block.
    /// Returns the heap calls the audio thread's step made.
    template <typename F>
    std::size_t edit(F&& f)
    {
        {
            const core::NodeManager::CurrentScope scope(mManager.get());
            mManager->beginBatch();
            f();
            mManager->publishBatch();
        }
        const engine::tests::AllocationCounter counter;
        mManager->applyPublishedBatchesRtSafe();
        return counter.getCount();
    }
    /// An edit of the document thread, published for an audio thread to apply.
    template <typename F>
    void publish(F&& f)
    {
        const core::NodeManager::CurrentScope scope(mManager.get());
        mManager->beginBatch();
        f();
        mManager->publishBatch();
    }
    /// The audio thread's step before a block: the published batches applied.
    std::size_t applyPublished() noexcept { return mManager->applyPublishedBatchesRtSafe(); }
    ModelObject& muteButton() { return *mMute; }

    void setMuteButton(bool muted)
    {
        edit([&] { dynamic_cast<core::BooleanValueAtom&>(*mMute).setValue(muted); });
    }
    /// A message to the strip's node, as the record sends it.
    static void message(engine::Processable& node, std::uint32_t id, bool value)
    {
        engine::Arguments arguments;
        arguments.addBool(value);
        node.handleMessage(id, &arguments);
    }
    static void message(engine::Processable& node, std::uint32_t id, std::int32_t value)
    {
        engine::Arguments arguments;
        arguments.addInt32(value);
        node.handleMessage(id, &arguments);
    }

    const engine::tests::Recording& record(core::EngineObjectNode& node, std::uint32_t outport)
    {
        return mHarness.record(*node.getOutport(outport), 2);
    }
    const engine::tests::Recording& record(const engine::Outport& outport) { return mHarness.record(outport, 2); }
    /// Runs the strip's chosen function for blocks blocks.
    void run(int blocks) { mHarness.run(strip(), static_cast<std::uint64_t>(blocks) * FRAMES); }
    engine::tests::ProcessorHarness& harness() { return mHarness; }
    const core::VuMeterNode::Record& meterRecord() const { return mMeterRecord; }

    /// Whether the mute state (outport 2) read muted at the last block's start.
    bool muteState()
    {
        const auto* events =
            static_cast<const engine::EventBuffer<engine::BoolEvent>*>(strip().getOutport(2)->findBuffer());
        return events != nullptr && events->getCount() != 0 && (*events)[0].value != 0;
    }

    template <typename Definition>
    static void setEnum(ModelObject& object, Definition& definition, const char* name)
    {
        definition.setValueSilently(
            object, definition.getEnumDefinition()->findValueByName(base::core::String(name))->getEnumValue());
    }

private:
    engine::tests::ProcessorHarness mHarness;
    const base::core::SmartPtr<orrery::core::Model> mModel{new orrery::core::Model()};
    std::vector<SmartPtr<ModelObject>> mObjects;
    std::unique_ptr<core::NodeManager> mManager{new core::NodeManager};
    const node_test::NodeEditsEnabled mEdits;
    core::TrackMixerModule* mMixer = nullptr;
    core::EngineObjectNode* mRoot = nullptr;
    ModelObject* mMute = nullptr;
    const engine::Outport* mInput = nullptr;
    core::VuMeterNode::Record mMeterRecord{};
    bool mStripReady = false;
};

} // namespace kst::mixer_test
