// engine/plugin/PluginDeviceParameterAtomNode.h — the node of one plug-in parameter, a child of its plug-in
// device's contents node. It follows the document, the user, its automation lanes and its modulation mappings as a
// decimal value of 0..1 does, and puts the result into the plug-in's parameter change queue every 64 samples of a
// chunk (offsets 0, 64, … and the chunk's last frame), each value only when it changed. While the plug-in holds an
// edit gesture on the parameter, the plug-in's own value stands instead. A value that the plug-in itself reported
// comes back once as a candidate: a VST 3 plug-in gets it marked as its own (bit 15 of the change), a VST 2 plug-in
// does not get it at all. A node without modulation that has sent what changed sleeps until a new value wakes it.
//
// Messages from the atom besides the value node's: 2 {double, bool preset or plug-in's own, bool the plug-in's
// value}, 26 obsolete (bool: writes nothing), 27 the plug-in's index of the parameter (int32), 28 the plug-in's edit
// gesture (bool).
//
// Built on the document thread from its atom; audio thread once in the graph, run by its contents node, which
// binds the plug-in's audio context before it runs its children.
#pragma once

#include "engine/control/ValueAtomNodeWithAutomation.h"

#include "engine/graph/DynamicPortsProcessor.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace engine {
struct Context;
}

namespace pluginhost {
class PluginAudioContext;
}

namespace kst::core {

class EngineObject;
class PluginDeviceContentsNode;
class PluginDeviceParameterAtom;

class alignas(64) PluginDeviceParameterAtomNode : public ValueAtomNodeWithFloatAutomation<PluginDeviceParameterAtomNode> {
public:
    static constexpr std::uint32_t OBSOLETE_MESSAGE = 26;
    static constexpr std::uint32_t PARAMETER_INDEX_MESSAGE = 27;
    static constexpr std::uint32_t PLUGIN_EDITING_MESSAGE = 28;
    /// Values reach the plug-in once per this many samples of a chunk.
    static constexpr std::uint32_t SEGMENT_FRAMES = 64;
    /// The plug-in value while the plug-in has reported none since its last one came back.
    static constexpr double NO_PLUGIN_VALUE = -1.0;
    /// Changes closer than this to the queue's last one for the parameter are not sent.
    static constexpr float SAME_VALUE = 1.0e-6F;
    /// Only the document's and the user's values are recorded as automation, never a preset's or the plug-in's.
    static constexpr bool RECORDS_USER_VALUES_ONLY = true;

    /// The atom's settings, then its gui value set as the engine's own. Document thread.
    explicit PluginDeviceParameterAtomNode(PluginDeviceParameterAtom& atom);

    double getMinimum() const noexcept { return 0.0; }
    double getMaximum() const noexcept { return 1.0; }

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// The contents node, when the owner is one, is where the values go.
    void setOwner(engine::Processable* owner) override;
    engine::Outport* getOutport(std::uint32_t) override { return nullptr; }
    std::uint32_t getNumOutports() const override { return 0; }

    void processPlain(const engine::Context* context);
    /// With modulation (monophonic or not): the mappings' control-rate values added to each segment's value.
    void processMonophonicModulation(const engine::Context* context) { processSegments(*context, true); }
    void processPolyphonicModulation(const engine::Context* context) { processSegments(*context, true); }

    // Where the node stands, for tests.
    double getLastSent() const noexcept { return mLastSent; }
    double getPluginValue() const noexcept { return mPluginValue; }
    bool isObsolete() const noexcept { return mObsolete; }
    bool isPluginEditing() const noexcept { return mPluginEditing; }
    std::int32_t getParameterIndex() const noexcept { return mParameterIndex; }
    bool isVst3() const noexcept { return mVst3; }
    /// Changes the queue had no room for.
    std::uint64_t getDroppedChangeCount() const noexcept { return mDroppedChanges; }

private:
    void processSegments(const engine::Context& context, bool modulated);
    /// The candidates of the chunk's segments into the queue.
    void sendSegments(const engine::Context& context, pluginhost::PluginAudioContext& audio,
                      const engine::EventBuffer<engine::InterpolatedAutomationEvent<float>>* lanes, bool modulated);
    /// The events the lanes play this chunk, when they steer the value; null otherwise.
    const engine::EventBufferBase* playedLaneEvents(const engine::Context& context) const noexcept;
    /// The queue's rules: the parameter's last change at the same offset takes the value, at a later offset or
    /// within SAME_VALUE of it nothing is added, else a change is appended while there is room.
    void write(pluginhost::PluginAudioContext& audio, float value, std::uint32_t offset, bool fromPlugin) noexcept;

    PluginDeviceContentsNode* mContents = nullptr;
    double mLastSent;
    double mPluginValue = NO_PLUGIN_VALUE;
    /// The lanes' value at the end of the last chunk they played, where this chunk's first ramp starts.
    float mLanesValue;
    std::int32_t mParameterIndex;
    bool mObsolete;
    bool mPluginEditing = false;
    const bool mVst3;
    std::uint64_t mDroppedChanges = 0;
    /// The summed modulation (one value per segment) and the mappings' two scratch buffers.
    engine::AudioOutport mModulation;
    engine::AudioOutport mFirstScratch;
    engine::AudioOutport mSecondScratch;
};

class alignas(64) Vst2PluginDeviceParameterAtomNode final : public PluginDeviceParameterAtomNode {
public:
    using PluginDeviceParameterAtomNode::PluginDeviceParameterAtomNode;
};

class alignas(64) Vst3PluginDeviceParameterAtomNode final : public PluginDeviceParameterAtomNode {
public:
    using PluginDeviceParameterAtomNode::PluginDeviceParameterAtomNode;
};

/// The parameter's processor: the ports of its layout, no work.
class PluginDeviceParameterAtomProcessor final : public engine::DynamicPortsProcessor {
public:
    /// Throws as createPorts does.
    explicit PluginDeviceParameterAtomProcessor(const engine::ProcessorPortLayout& layout) { createPorts(layout); }
};

/// The node factories of the two parameter leaves. Document thread.
EngineObjectNode* newVst2PluginDeviceParameterAtomNode(EngineObject& object);
EngineObjectNode* newVst3PluginDeviceParameterAtomNode(EngineObject& object);

} // namespace kst::core
