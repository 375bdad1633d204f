// engine/model/core/ChainSelector.h — a list container of nested chains that plays one of them: how it chooses
// (the mode, the MIDI channel, controller and base key it listens to, MIDI learn, the manual override) goes to its
// node on every store, the same value again included; the node answers with the chain in effect and with what
// MIDI learn found, which the front end hears of and which nothing sends back. The instrument, effect and
// note-effect selectors derive from it and differ only in their nodes; the node itself is the devices' domain's.
//
// The front end's channel, base key and controller outside their ranges are refused before anything is stored or
// sent: the stored byte could not hold them, and the node would part from the document.
//
// Document thread only.
#pragma once

#include "engine/model/core/ChainSelectorBase.h"
#include "engine/model/core/HeldNodeObject.h"

#include <cstdint>

namespace kst::core {

/// What a selector's new node starts from: its indexed value atom's node (null when it makes none) and every
/// setting as stored, the channel 0-based.
struct ChainSelectorNodeParts {
    EngineObjectNode* indexedValueAtom = nullptr;
    std::int32_t mode = 0;
    bool allChannels = true;
    std::int32_t channel = 0;
    std::int32_t cc = 1;
    std::int32_t baseKey = 0;
    bool midiLearn = false;
    std::int32_t effectiveIndex = -1;
    bool manualOverride = false;
};

class ChainSelector : public ChainSelectorBase {
public:
    // To the node, one value each: an int32 (the mode's number, the 0-based channel, the controller, the base key,
    // the requested index) or a bool.
    static constexpr std::uint32_t MODE_MESSAGE = 242;
    static constexpr std::uint32_t REQUEST_EFFECTIVE_INDEX_MESSAGE = 243;
    static constexpr std::uint32_t ALL_CHANNELS_MESSAGE = 245;
    static constexpr std::uint32_t CHANNEL_MESSAGE = 246;
    static constexpr std::uint32_t CC_MESSAGE = 247;
    static constexpr std::uint32_t BASE_KEY_MESSAGE = 248;
    static constexpr std::uint32_t MIDI_LEARN_MESSAGE = 249;
    static constexpr std::uint32_t MANUAL_OVERRIDE_MESSAGE = 250;
    // From the node: 244 the effective index, 246 to 248 as above (int32), 251 MIDI learn done (no value).
    static constexpr std::uint32_t EFFECTIVE_INDEX_MESSAGE = 244;
    static constexpr std::uint32_t MIDI_LEARN_DONE_MESSAGE = 251;

    using ChainSelectorBase::ChainSelectorBase;

    // Each stores a value that differs, then sends its message in any case; channel, base key and controller
    // outside their ranges throw orrery::core::ValueOutOfRangeException first.
    void setMode(const orrery::core::EnumValue* value) override;
    void setAllChannels(bool value) override;
    void setChannel(std::int32_t value) override;
    void setBaseKey(std::int32_t value) override;
    void setCc(std::int32_t value) override;
    void setMidiLearn(bool value) override;
    void setManualOverride(bool value) override;
    /// Message 243 with index as it is: the node clamps it.
    void requestEffectiveIndex(std::int32_t effectiveIndex) override;

    /// Messages 244, 246, 247, 248 and 251, recorded for the front end and stored; the rest as an engine
    /// object's.
    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    /// For the selector's new node: the settings and the indexed value atom's node, made and initialised when
    /// missing; the atom stays alive with this selector from now on.
    ChainSelectorNodeParts takeNodeParts();

    bool holdsNodeOf(const orrery::core::ModelObject& child) const override { return mNodeIndexedValueAtom.holds(child); }

private:
    HeldNodeObject mNodeIndexedValueAtom;
};

} // namespace kst::core
