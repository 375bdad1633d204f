// engine/node/AutomationLaneSequencerChainBase.h — the face of the chain of automation lanes through which a value
// node plays automation: one lane per layer of the value (the absolute lane 0; decimal values add an additive
// and a multiplicative lane), each with an interpolator whose active byte says whether the lane's value counts.
// The typed chains live in the sequencer domain, above the value nodes, which reach them only through this face
// and through the chain factory that the sequencer installs per value kind.
//
// A chain is made on the document thread, handed to its value node in a message and from then on used on the
// audio thread only; the node that lets it go retires it, so that it is deleted back on the document thread. A
// chain is never a node of the graph: it has no ports and chooses no process function.
#pragma once

#include "engine/graph/Arguments.h"
#include "engine/graph/EngineNode.h"

#include <cstdint>
#include <utility>

namespace engine {
class EventBufferBase;
class EventOutport;
}

namespace kst::core {

/// The value kinds of automation lanes, by the code the lane processing reads.
enum class AutomationValueKind : std::int32_t {
    DECIMAL = 0,
    MIDI_PARAMETER = 2,
    BOOLEAN = 3,
    ENUMERATION = 4,
    TIME_SIGNATURE = 5
};
inline constexpr std::int32_t AUTOMATION_VALUE_KIND_CODES = 6;

/// What a chain keeps per lane besides the lane's sequencer.
class AutomationInterpolator {
public:
    virtual ~AutomationInterpolator() = default;

    /// Whether the interpolator holds output for the lane processing.
    virtual bool hasOutput() const noexcept = 0;

    /// Frames by which the lane's playback is shifted to align with the audio.
    std::int32_t timeAlignmentDelay = 0;
    /// The lane plays and its value counts; written by the lane processing.
    bool active = false;
    /// Set at creation; for the lane processing.
    bool fresh = true;

protected:
    AutomationInterpolator() = default;
    AutomationInterpolator(const AutomationInterpolator&) = default;
    AutomationInterpolator& operator=(const AutomationInterpolator&) = default;
};

class AutomationLaneSequencerChainBase : public engine::EngineNode {
public:
    /// The absolute lane.
    static constexpr std::uint32_t ABSOLUTE_LANE = 0;
    /// Lanes a chain has at most: absolute, additive, multiplicative.
    static constexpr std::uint32_t MAX_LANES = 3;

    engine::Outport* getOutport(std::uint32_t) override { return nullptr; }
    void connectInport(std::uint32_t, const engine::Outport*) override {}
    void handleMessage(std::uint32_t, engine::Arguments*) override {}
    void prepareBlock() override {}
    /// Never run as a node of the graph.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override { return {}; }

    virtual std::uint32_t getLaneCount() const noexcept = 0;
    /// lane below getLaneCount().
    virtual AutomationInterpolator& getInterpolator(std::uint32_t lane) noexcept = 0;
    /// The event buffer the lane's sequencer fills (through its outport's forwarding); null for a lane the chain
    /// does not have.
    virtual const engine::EventBufferBase* getLaneOutput(std::uint32_t lane) const noexcept = 0;

    /// The clip-event outport that feeds the lane's sequencer; null for a lane the chain does not have or a chain
    /// without sequencers.
    virtual engine::EventOutport* getClipEventOutport(std::uint32_t) const noexcept { return nullptr; }

    /// Every lane's sequencer leaves the timeline it plays: the chain is let go on the audio thread, to be deleted on
    /// the document thread. Audio thread, between blocks.
    virtual void leaveTimelines() noexcept {}

    /// The value lane's sequencer sends when playback stops; chains whose lanes have none ignore it. Document
    /// thread, before the chain is handed over.
    virtual void setLaneStartValue(std::uint32_t, float) noexcept {}

    AutomationValueKind getValueKind() const noexcept { return mValueKind; }
    std::int32_t getDelay() const noexcept { return mDelay; }
    /// The value node's time-alignment delay into the chain's delay and every lane's interpolator.
    void setTimeAlignmentDelay(std::int32_t delay) noexcept;

    /// The timeline data the track's automation-lane node hands over; not owned.
    void setAutomationState(void* state) noexcept { mAutomationState = state; }
    void* getAutomationState() const noexcept { return mAutomationState; }

    /// Whether the transport played in the lane processing's latest block; written by that processing.
    bool isTransportPlaying() const noexcept { return mTransportPlaying; }
    void setTransportPlaying(bool playing) noexcept { mTransportPlaying = playing; }

    /// A lane is in control while the transport plays and the lane is active.
    bool isLaneInControl(std::uint32_t lane) noexcept
    {
        return mTransportPlaying && lane < getLaneCount() && getInterpolator(lane).active;
    }
    bool isAnyLaneInControl() noexcept;

    /// Whether the lane's sequencer was started and is owed a stop; kept by the lane control. Audio thread.
    bool isSequencerActive(std::uint32_t lane) const noexcept { return lane < MAX_LANES && mSequencerActive[lane]; }
    void setSequencerActive(std::uint32_t lane, bool active) noexcept
    {
        if (lane < MAX_LANES) {
            mSequencerActive[lane] = active;
        }
    }
    /// Set while the chain has not run a block yet: its first block picks up a playing arrangement.
    bool isRestartPending() const noexcept { return mRestartPending; }
    void clearRestartPending() noexcept { mRestartPending = false; }

protected:
    explicit AutomationLaneSequencerChainBase(AutomationValueKind kind) noexcept : mValueKind(kind) {}

private:
    const AutomationValueKind mValueKind;
    std::int32_t mDelay = 0;
    void* mAutomationState = nullptr;
    bool mTransportPlaying = false;
    bool mSequencerActive[MAX_LANES] = {};
    bool mRestartPending = true;
};

/// The arguments that hand a value node a chain: they own the chain until the node takes it, so that a message
/// dropped on the way (its node gone) deletes it on the document thread.
class AutomationChainArguments final : public engine::Arguments {
public:
    explicit AutomationChainArguments(AutomationLaneSequencerChainBase* chain) noexcept : mChain(chain) {}
    ~AutomationChainArguments() override { delete mChain; }

    AutomationLaneSequencerChainBase* takeChain() noexcept { return std::exchange(mChain, nullptr); }

private:
    AutomationLaneSequencerChainBase* mChain;
};

/// Makes a new chain of kind with its lanes built; throws std::bad_alloc. Document thread.
using AutomationLaneChainFactory = AutomationLaneSequencerChainBase* (*)(AutomationValueKind kind);

/// Makes factory the one for kind; null removes it. The sequencer domain calls it at start-up.
void installAutomationLaneChainFactory(AutomationValueKind kind, AutomationLaneChainFactory factory) noexcept;
/// A new chain of kind from its factory; null while none is installed. Document thread.
AutomationLaneSequencerChainBase* createAutomationLaneChain(AutomationValueKind kind);

} // namespace kst::core
