// engine/model/core/NestedDeviceChain.h — one of the chains a container holds side by side (drum pads, chain
// selectors, parallel and note-effect layers, a slot's chain): a channel with a device chain of its own, an
// optional mixer and input summation point, and flags that tell its node what kind of branch it is. Every stored
// setting goes to the node on every store, the same value again included: the own flags through the schema's
// messages 0 to 3 and 8, the inherited channel settings as messages 4 to 7 here (the latency with its delay
// lines built on the document thread). Without a node they are only
// stored and the node built later starts from them.
//
// The node (made by the devices' domain) holds the nodes the mixer and the summation point had when it was made;
// one set later changes only the document, and the replaced object stays alive here until the chain goes, so
// that nothing deletes its node twice.
//
// Document thread only.
#pragma once

#include "engine/model/core/HeldNodeObject.h"
#include "engine/model/core/NestedDeviceChainBase.h"

#include <cstdint>

namespace kst::core {

/// What a nested chain's new node starts from: the nodes it holds (null for an empty member or a class that makes
/// no node) and every setting as it is stored.
struct NestedDeviceChainNodeParts {
    EngineObjectNode* mixer = nullptr;
    EngineObjectNode* inputSummationPoint = nullptr;
    bool isForDrums = false;
    bool isForEffect = false;
    bool hasDedicatedNoteInput = false;
    std::int32_t playNote = 0;
    bool active = true;
    std::int32_t compensationLatencyInSamples = 0;
    std::int32_t filterNoteChannel = -1;
    std::int32_t overrideNoteChannel = -1;
    bool hasDependencies = false;
};

class NestedDeviceChain : public NestedDeviceChainBase {
public:
    // The node's messages, one value each: a bool, or an int32 for 3, 5, 6 and 7.
    static constexpr std::uint32_t IS_FOR_DRUMS_MESSAGE = 0;
    static constexpr std::uint32_t IS_FOR_EFFECT_MESSAGE = 1;
    static constexpr std::uint32_t HAS_DEDICATED_NOTE_INPUT_MESSAGE = 2;
    static constexpr std::uint32_t PLAY_NOTE_MESSAGE = 3;
    static constexpr std::uint32_t ACTIVE_MESSAGE = 4;
    static constexpr std::uint32_t COMPENSATION_LATENCY_MESSAGE = 5;
    static constexpr std::uint32_t FILTER_NOTE_CHANNEL_MESSAGE = 6;
    static constexpr std::uint32_t OVERRIDE_NOTE_CHANNEL_MESSAGE = 7;
    static constexpr std::uint32_t HAS_DEPENDENCIES_MESSAGE = 8;
    /// The longest latency the chain's input delays take, in frames.
    static constexpr std::int32_t MAX_COMPENSATION_LATENCY = 1 << 20;

    using NestedDeviceChainBase::NestedDeviceChainBase;

    // The channel's stores, then the message on every store.
    void setActive(bool value) override;
    /// A value outside 0 to MAX_COMPENSATION_LATENCY throws orrery::core::ValueOutOfRangeException before anything
    /// is stored or sent; message 5 carries the node's input delay lines, built here.
    void setCompensationLatencyInSamples(std::int32_t value) override;
    void setFilterNoteChannel(std::int32_t value) override;
    void setOverrideNoteChannel(std::int32_t value) override;

    /// For the chain's new node: the mixer's and the summation point's nodes, each made and initialised when
    /// missing; both objects stay alive with this chain from now on.
    NestedDeviceChainNodeParts takeNodeParts();

    bool holdsNodeOf(const orrery::core::ModelObject& child) const override
    {
        return mNodeMixer.holds(child) || mNodeInputSummationPoint.holds(child);
    }

private:
    HeldNodeObject mNodeMixer;
    HeldNodeObject mNodeInputSummationPoint;
};

} // namespace kst::core
