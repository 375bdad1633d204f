// engine/model/core/Device.h — a device of a device chain (native and plug-in devices). It arrives whole from the
// front end with its companions (on switch, output meter, output sources, modulator grid, shared-memory helper);
// its node, made by the devices' domain, holds the nodes those companions had when it was made and the contents'
// node, which message 0 replaces. The flags and the delay reach the node through the schema's messages 1 to 5,
// sent on every store; without a node they are only stored and the node built later starts from them.
//
// A companion replaced after the node exists changes only the document: the node keeps the node it holds, and
// the replaced object stays alive here until the device goes, so that nothing deletes that node twice. It plays
// in one chain's "playback_devices" at a time, which it names (PlaysInOneList), so that one list 0 owns its node.
//
// Document thread only.
#pragma once

#include "engine/model/core/DeviceBase.h"
#include "engine/model/core/HeldNodeObject.h"
#include "engine/model/core/PlaybackList.h"

#include <cstdint>
#include <memory>

namespace engine {
class Arguments;
}

namespace kst::core {

/// What a device's new node starts from: the nodes it holds (each null when the member is empty or its class
/// makes no node) and the engine members as they are stored.
struct DeviceNodeParts {
    EngineObjectNode* enabled = nullptr;
    EngineObjectNode* outputMeter = nullptr;
    EngineObjectNode* outputSource = nullptr;
    EngineObjectNode* noteOutputSource = nullptr;
    EngineObjectNode* modulatorGrid = nullptr;
    EngineObjectNode* sharedMemoryHelper = nullptr;
    EngineObjectNode* contents = nullptr;
    std::int32_t contentsDelay = 0;
    bool effectiveActive = true;
    bool engineReady = false;
    bool hasAudioOutput = false;
    bool hasNoteOutput = false;
};

/// What a device's node offers its device: the record of message 1, whose dry delay lines are built on the
/// document thread so that the audio thread only swaps them in.
class ContentsDelayMessageMaker {
public:
    /// Throws base::core::RuntimeException beyond the delays' range, std::bad_alloc.
    virtual std::unique_ptr<engine::Arguments> makeContentsDelayMessage(std::int32_t frames) const = 0;

protected:
    ~ContentsDelayMessageMaker() = default;
};

class Device : public DeviceBase, public PlaysInOneList {
public:
    /// One node pointer: the contents' node, or null for none.
    static constexpr std::uint32_t CONTENTS_MESSAGE = 0;
    /// One int32, the frames, with the node's dry delay lines.
    static constexpr std::uint32_t CONTENTS_DELAY_MESSAGE = 1;
    /// Longest delay of the dry path, in frames: the longest line the delays take.
    static constexpr std::int32_t MAX_CONTENTS_DELAY = 1 << 20;

    using DeviceBase::DeviceBase;

    /// The generated store, then the contents' node, made and initialised when missing, goes to the device's node
    /// as message 0 (an empty pointer for null). The front end's contents own no node yet that another node holds:
    /// the client refuses an object that has an owner already.
    void setDeviceContents(orrery::core::ModelObject* contents) override;
    /// The generated store, then message 1 with the node's lines built here, on every store. A value outside 0 to
    /// MAX_CONTENTS_DELAY throws orrery::core::ValueOutOfRangeException before anything is stored or sent.
    void setDeviceContentsDelay(std::int32_t value) override;

    /// For the device's new node: the companions' and the contents' nodes, each made and initialised when
    /// missing; the companions stay alive with this device from now on.
    DeviceNodeParts takeNodeParts();

    /// The generated store, then PlaysInOneList's: a move between chains changes the owner. The chain whose
    /// "playback_devices" holds the device is its playing list's owner.
    void setOwnerReference(orrery::core::Relationship* ownerReference) override;

protected:
    /// As an engine object's, and while released nodes are deleted, also deletes a node that no list holds (a
    /// previewed device's): nothing else would.
    bool prepareForDeletion() override;

private:
    HeldNodeObject mNodeEnabled;
    HeldNodeObject mNodeOutputMeter;
    HeldNodeObject mNodeOutputSource;
    HeldNodeObject mNodeNoteOutputSource;
    HeldNodeObject mNodeModulatorGrid;
    HeldNodeObject mNodeSharedMemoryHelper;
};

} // namespace kst::core
