// engine/devices/DeviceChainNode.h — the node of a device chain: list 0 holds the nodes of the chain's playback
// devices in the model's order (built from the model when the node is refreshed, edited after that by the chain's
// records), and it holds, and deletes with itself, the nodes its input meter, preview note player and pre-effects
// source had when it was made. It keeps the two settings the chain sends (observing input events, the position
// of the first instrument) and, while observing, tells its chain of the loudest note-on of each block that reaches
// its note input.
//
// Document thread while built; audio thread once it is in the graph.
#pragma once

#include "engine/devices/OwnedListZeroNode.h"

#include <cstddef>
#include <cstdint>

namespace engine {
class Outport;
}

namespace kst::core {

/// What a chain's new node starts from: the nodes it holds (each null when the member is empty or its class makes
/// no node) and the settings as they are stored.
struct DeviceChainNodeParts {
    EngineObjectNode* inputMeter = nullptr;
    EngineObjectNode* previewNotePlayer = nullptr;
    EngineObjectNode* preFxSource = nullptr;
    bool observeInputEvents = false;
    std::int32_t positionOfFirstInstrument = -1;
};

/// The most playback devices a chain holds.
inline constexpr std::size_t MAX_PLAYBACK_DEVICES = 256;

class DeviceChainNode final : public OwnedListZeroNode<ComponentNodeWithChildren, MAX_PLAYBACK_DEVICES> {
public:
    static constexpr std::uint32_t PLAYBACK_LIST = LIST;
    static constexpr std::uint32_t NOTE_INPORT = 0;
    // From the chain: one bool, one int32. To the chain: one float, the block's loudest note-on velocity.
    static constexpr std::uint32_t OBSERVE_INPUT_EVENTS_MESSAGE = 1;
    static constexpr std::uint32_t POSITION_OF_FIRST_INSTRUMENT_MESSAGE = 2;
    static constexpr std::uint32_t PLAYED_NOTE_MESSAGE = 0;

    /// The held nodes of parts become this node's, owned by it from now on.
    DeviceChainNode(EngineObjectInterface* object, const DeviceChainNodeParts& parts);
    /// Deletes the held nodes, unless their objects have queued their deletion.
    ~DeviceChainNode() override;

    EngineObjectNode* getInputMeterNode() const noexcept { return mInputMeterNode; }
    EngineObjectNode* getPreviewNotePlayerNode() const noexcept { return mPreviewNotePlayerNode; }
    EngineObjectNode* getPreFxSourceNode() const noexcept { return mPreFxSourceNode; }
    bool isObservingInputEvents() const noexcept { return mObserveInputEvents; }
    std::int32_t getPositionOfFirstInstrument() const noexcept { return mPositionOfFirstInstrument; }
    const NodeChildContainer<EngineObjectNode>& getPlaybackDevices() const noexcept { return getListZero(); }

    /// The voice count, then list 0: the nodes of the chain's playback devices, made and initialised where
    /// missing, in order; a node that another list holds already stays there.
    void refresh() override;
    /// Messages 1 and 2; the rest as a component node's.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// Inport 0 is the chain's note input; other inports do not exist and are ignored.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    /// While observing: message 0 to the chain with the highest velocity among the note-ons of the note input's
    /// block, when it is above 0; nothing otherwise. At most once a block; no heap call.
    void reportPlayedNoteRtSafe() const noexcept;

private:
    void process(const engine::Context* context);

    EngineObjectNode* const mInputMeterNode;
    EngineObjectNode* const mPreviewNotePlayerNode;
    EngineObjectNode* const mPreFxSourceNode;
    const engine::Outport* mNoteInput = nullptr;
    bool mObserveInputEvents;
    std::int32_t mPositionOfFirstInstrument;
};

} // namespace kst::core
