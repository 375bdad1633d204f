// engine/node/ValueAtomNode.h — the base of the nodes of value atoms (parameters and control values). A value
// node renders its value through its own voice loop, also with one voice, and runs every voice: no module gates
// them. During a block in which the user changes the value, the node holds an event buffer that the document
// node lends it from one of its user-input pools (UserInputPool.h); after the controller input of the block the
// document node has the node apply the buffer and report its value (setDocumentValue), and at the block's end
// takes the buffer back (releaseUserInputBuffer). The typed value nodes say how a buffer's events are applied.
// Hardware controls move the value through the user-input operations below, in normalized terms, so that a
// control's mapping works the same on every kind of value.
//
// Audio thread once the node is in the graph.
#pragma once

#include "engine/node/AtomNode.h"
#include "engine/node/TrackValueNodeLink.h"

#include <cstdint>

namespace engine {
class EventBufferBase;
struct TimeSignature;
}

namespace kst::core {

class AutomationLaneSequencerChainBase;
class FloatLaneTarget;
template <typename T>
class DiscreteLaneTarget;
class ValueAtomNode;

/// What names a value node without owning it (an automation lane): told when the node's delete record applies,
/// while the node still exists, so that it lets go of the node before the node is deleted.
class ValueNodeReference {
public:
    /// The reference is already off node's list. Audio thread (or the document thread without an engine).
    virtual void valueNodeDeleted(ValueAtomNode& node) noexcept = 0;

protected:
    ValueNodeReference() = default;
    ~ValueNodeReference() = default;

private:
    friend class ValueAtomNode;
    ValueNodeReference* mNextReference = nullptr;
};

class ValueAtomNode : public ControlAtomNode {
public:
    /// Messages to the value atom: the value automation plays (the value; an indexed value's item index); a
    /// value set in the engine (the same, then the HardwareControlMappingsNode that set it, as an engine object
    /// whose address is the EngineObjectNode's, or null); the manual override and clip automation playing
    /// switched (bool).
    static constexpr std::uint32_t AUTOMATION_PLAYBACK_VALUE_MESSAGE = 0;
    static constexpr std::uint32_t ENGINE_VALUE_MESSAGE = 1;
    static constexpr std::uint32_t MANUAL_OVERRIDE_MESSAGE = 14;
    static constexpr std::uint32_t PLAYING_CLIP_AUTOMATION_MESSAGE = 15;
    /// Messages to the value atom (no arguments): a hardware control mapped to it was touched, let go.
    static constexpr std::uint32_t HARDWARE_TOUCH_BEGAN_MESSAGE = 29;
    static constexpr std::uint32_t HARDWARE_TOUCH_ENDED_MESSAGE = 30;

    /// Messages to the node (besides the value atom's own): "has_track_automation" (bool), the time-alignment
    /// delay (int32), the embedded shared-memory helper's publishing switch (posted by the helper), the node of the
    /// track the atom lies in (an engine object), "allow_automation" (bool).
    static constexpr std::uint32_t HAS_TRACK_AUTOMATION_MESSAGE = 10;
    static constexpr std::uint32_t TIME_ALIGNMENT_DELAY_MESSAGE = 18;
    static constexpr std::uint32_t PUBLISHING_MESSAGE = 19;
    static constexpr std::uint32_t TRACK_NODE_MESSAGE = 20;
    static constexpr std::uint32_t ALLOW_AUTOMATION_MESSAGE = 22;
    /// An automation-lane chain made on the document thread (AutomationChainArguments) for the node to play, and
    /// the order to let go of the one it plays; the node retires a chain it lets go.
    static constexpr std::uint32_t ATTACH_AUTOMATION_CHAIN_MESSAGE = 0x10000010;
    static constexpr std::uint32_t DETACH_AUTOMATION_CHAIN_MESSAGE = 0x10000011;

    /// Bits of the node's flags byte.
    enum Flag : std::uint8_t {
        /// The user took the value away from automation playback ("is_manual_override").
        MANUAL_OVERRIDE = 1 << 0,
        HAS_TRACK_AUTOMATION = 1 << 1,
        /// Set by the track recorder while it writes automation for the value; counts as the manual override.
        RECORDING_OVERRIDE = 1 << 2,
        HAS_MODULATION = 1 << 3,
        POLYPHONIC_MODULATION = 1 << 4,
        /// Set when the node is made and started, cleared at the end of every process function.
        FIRST_BLOCK = 1 << 5,
        PLAYING_CLIP_AUTOMATION = 1 << 6,
        AUTOMATION_ALLOWED = 1 << 7,
    };
    /// Who sets a value: the engine itself or automation, the document or the user, a preset or an event input.
    enum Source : std::int32_t { INTERNAL = 0, USER = 1, PRESET_OR_EVENT_INPUT = 2 };

    /// Leaves the list of the track it still waits on and tells the references still listed (only a node deleted
    /// without an engine has any). Document thread, after the release.
    ~ValueAtomNode() override
    {
        stopWaitingForTrackNode();
        releaseReferences();
    }

    /// The delete record applies: every reference lets go of the node now. A subclass that overrides it calls it.
    /// Audio thread.
    void prepareForDelete() override
    {
        releaseReferences();
        ControlAtomNode::prepareForDelete();
    }
    /// Lists reference (once; listing it again does nothing), to be told when the node goes. No heap call. Audio
    /// thread, or the document thread before the graph runs.
    void addReference(ValueNodeReference& reference) noexcept
    {
        for (const ValueNodeReference* listed = mReferences; listed != nullptr; listed = listed->mNextReference) {
            if (listed == &reference) {
                return;
            }
        }
        reference.mNextReference = mReferences;
        mReferences = &reference;
    }
    /// Takes reference off the list, when it is listed. The same threads.
    void removeReference(ValueNodeReference& reference) noexcept
    {
        for (ValueNodeReference** link = &mReferences; *link != nullptr; link = &(*link)->mNextReference) {
            if (*link == &reference) {
                *link = reference.mNextReference;
                reference.mNextReference = nullptr;
                return;
            }
        }
    }

    bool canGateVoices() const override { return false; }
    bool allowsParallelVoices() const override { return false; }

    /// The current value, normalized to 0..1.
    virtual double getNormalizedValue() const = 0;
    /// Whether the value moves in whole steps (integer, indexed and boolean values); fixed for a node class.
    virtual bool isStepped() const = 0;
    /// Records a user's value, normalized, at time (frames × 256 within the block) in the lent buffer, taking a
    /// buffer first when the node holds none: a second value at the same time replaces the first, an equal
    /// value adds nothing. The value then wins over automation. source: the control node that moved it.
    virtual void setValueFromUserInput(EngineObjectNode* source, std::int32_t time, double normalizedValue) = 0;
    /// Moves a stepped value by whole steps (negative: down) at time, as setValueFromUserInput records a value.
    virtual void adjustByStepsFromUserInput(std::int32_t steps, EngineObjectNode* source, std::int32_t time) = 0;
    /// The same move by a controller mapping whose normalised limits are low..high (low ≤ high): a value with a
    /// range of steps never leaves the steps they span. Others take the steps as adjustByStepsFromUserInput.
    virtual void adjustBySteps(std::int32_t steps, EngineObjectNode* source, std::int32_t time, double low, double high)
    {
        static_cast<void>(low);
        static_cast<void>(high);
        adjustByStepsFromUserInput(steps, source, time);
    }

    /// Applies the events of the lent buffer at their times and reports the value to the document object.
    virtual void setDocumentValue() = 0;
    /// Forgets the lent buffer, which goes back to its pool.
    virtual void releaseUserInputBuffer() { mUserInputBuffer = nullptr; }

    /// The value the node rendered for the current block: an int32 word, non-zero when the value varies within
    /// the block, followed by one float per sample when it varies, else a single float. Null while the node
    /// renders no value buffer (its readers then keep their defaults). Audio thread.
    virtual const std::int32_t* getCurrentValueBuffer() const noexcept { return nullptr; }
    /// Whether the node plays automation (from its lanes, not overridden by hand or by the user). Audio thread.
    virtual bool isPlayingAutomation() const noexcept { return false; }
    /// The value at frame of such a buffer.
    static float valueAt(const std::int32_t* buffer, std::uint32_t frame) noexcept
    {
        const auto* values = reinterpret_cast<const float*>(buffer + 1);
        return buffer[0] != 0 ? values[frame] : values[0];
    }

    // What the track's recorder asks while it writes automation for the value. Audio thread.
    /// Whether the recorder writes the value now (RECORDING_OVERRIDE); false for a node that keeps no flags.
    virtual bool isAutomationBeingRecorded() const noexcept { return false; }
    virtual void setAutomationBeingRecorded(bool on) noexcept { static_cast<void>(on); }
    /// Whether the user may take the value from automation (automation allowed) and has not yet.
    virtual bool canTakeManualOverride() const noexcept { return false; }
    /// Takes the value from automation (true) or hands it back (false); nothing for a node without automation.
    virtual void setManualOverride(bool on) noexcept { static_cast<void>(on); }

    /// The automation-lane chain the node plays; null for none. Audio thread.
    virtual AutomationLaneSequencerChainBase* getAutomationChain() const noexcept { return nullptr; }
    /// Plays chain from now on (null: none) and retires the chain it played, which goes back to the document
    /// thread. A node that plays no chains takes nothing: the caller keeps chain. Audio thread.
    virtual void attachAutomationOutput(AutomationLaneSequencerChainBase* chain) noexcept { static_cast<void>(chain); }
    /// A new chain of the node's value kind, lanes built, for an automation lane to hand back; null when the node
    /// plays none or no chain can be made. Document thread.
    virtual AutomationLaneSequencerChainBase* createAutomationLaneSequencerChain() { return nullptr; }

    /// The face through which the lane rendering writes the node's value: the one of the node's value type, null
    /// for the others (AutomationLaneTarget.h). Audio thread.
    virtual FloatLaneTarget* getFloatLaneTarget() noexcept { return nullptr; }
    virtual DiscreteLaneTarget<bool>* getBoolLaneTarget() noexcept { return nullptr; }
    virtual DiscreteLaneTarget<int>* getIntLaneTarget() noexcept { return nullptr; }
    virtual DiscreteLaneTarget<engine::TimeSignature>* getTimeSignatureLaneTarget() noexcept { return nullptr; }

    /// A modulation mapping that this node lists switched between polyphonic and monophonic: the node takes up
    /// its lanes and mappings again and chooses its processing anew. Nothing here. Audio thread.
    virtual void updateModulationState() {}

    /// The buffer lent for this block; null without one.
    engine::EventBufferBase* getUserInputBuffer() const noexcept { return mUserInputBuffer; }
    /// Keeps the buffer a pool lent the node for this block.
    void holdUserInputBuffer(engine::EventBufferBase* buffer) noexcept { mUserInputBuffer = buffer; }

    /// The track record on whose list the node waits for the track's node; set and cleared by that record.
    /// Document thread.
    void setWaitingTrack(TrackValueNodeLink* track) noexcept { mWaitingTrack = track; }
    TrackValueNodeLink* getWaitingTrack() const noexcept { return mWaitingTrack; }
    /// Leaves that list, when the node is on one: its atom left the track, or the node goes. Document thread.
    void stopWaitingForTrackNode() noexcept
    {
        if (mWaitingTrack != nullptr) {
            mWaitingTrack->removePendingValueAtomNode(*this);
        }
    }

protected:
    explicit ValueAtomNode(EngineObjectInterface* object = nullptr) : ControlAtomNode(object)
    {
        setOwnVoiceLoop(true);
    }

private:
    void releaseReferences() noexcept
    {
        while (ValueNodeReference* reference = mReferences) {
            mReferences = reference->mNextReference;
            reference->mNextReference = nullptr;
            reference->valueNodeDeleted(*this);
        }
    }

    engine::EventBufferBase* mUserInputBuffer = nullptr;
    /// The references to be told when the node goes, linked through themselves.
    ValueNodeReference* mReferences = nullptr;
    TrackValueNodeLink* mWaitingTrack = nullptr;   // document thread only
};

} // namespace kst::core
