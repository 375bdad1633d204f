// engine/control/MidiParameterAtomNode.h — the node of a MIDI parameter: an automatable value that stands for one
// channel message (pitch bend, channel pressure or a controller on one channel). It follows the document and its
// three float automation lanes like a decimal value, but renders no block: whenever the MIDI value of its last
// value changes while a chain is attached, it writes one wrapped MIDI event at position 0 into its target's note
// buffer. A channel outside 0..15 or a controller outside 0..127 sends nothing (counted): masking them would send
// another controller, packing them raw a corrupt status byte. Controllers are not meant to move it: their input is
// refused and counted.
//
// Built on the document thread from its atom; audio thread once in the graph. The target outport belongs to the
// owner of the MIDI parameters and must outlive its use here, or be replaced first (setMidiTarget).
#pragma once

#include "engine/control/ValueAtomNodeWithAutomation.h"

#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace engine {
class EventOutport;
struct Context;
}

namespace kst::core {

class MidiParameterAtomNode final : public ValueAtomNodeWithFloatAutomation<MidiParameterAtomNode> {
public:
    static constexpr AutomationValueKind AUTOMATION_KIND = AutomationValueKind::MIDI_PARAMETER;
    /// Messages from the atom: channel, value type (ordinal), type parameter (int32); being recorded (bool).
    static constexpr std::uint32_t CHANNEL_MESSAGE = 23;
    static constexpr std::uint32_t VALUE_TYPE_MESSAGE = 24;
    static constexpr std::uint32_t TYPE_PARAMETER_MESSAGE = 25;
    static constexpr std::uint32_t BEING_RECORDED_MESSAGE = 31;
    /// "kestrel_core.midi_parameter_type" ordinals.
    enum ValueType : std::int32_t { PITCH_BEND = 0, CHANNEL_PRESSURE = 1, CHANNEL_CONTROLLER = 2 };

    /// Document thread.
    explicit MidiParameterAtomNode(ValueAtom& atom);

    /// -1..1 for pitch bend, else 0..1.
    double getMinimum() const noexcept { return mValueType == PITCH_BEND ? -1.0 : 0.0; }
    double getMaximum() const noexcept { return 1.0; }

    /// The MIDI value of value for the current type: pitch bend −8192..8191, else 0..127; 0 for an unknown type.
    std::int32_t midiValueOf(float value) const noexcept;
    std::int32_t getLastSentMidiValue() const noexcept { return mLastSent; }
    std::int32_t getChannel() const noexcept { return mChannel; }
    std::int32_t getValueType() const noexcept { return mValueType; }
    std::int32_t getTypeParameter() const noexcept { return mTypeParameter; }
    bool isBeingRecorded() const noexcept { return mBeingRecorded; }
    /// Whether lane 0 starts at 0 (pitch bend, controllers 64 to 67), by the node's type. Audio thread.
    bool hasLaneStartValue() const noexcept;
    /// The same by the atom's type: the document thread's, as the node's fields follow the atom on the audio
    /// thread. By the node's while the node has no atom.
    bool atomHasLaneStartValue() const noexcept;
    /// Changes that found no MIDI message to send (channel or controller out of range), controller input refused,
    /// events the target's buffer had no room for.
    std::uint64_t getInvalidMessageCount() const noexcept { return mInvalidMessages; }
    std::uint64_t getRefusedUserInputCount() const noexcept { return mRefusedUserInput; }
    std::uint64_t getDroppedEventCount() const noexcept { return mDroppedEvents; }

    /// The outport whose note buffer receives the messages; null for none. Audio thread (or before the node runs).
    void setMidiTarget(engine::EventOutport* target) noexcept { mTarget = target; }

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    engine::Outport* getOutport(std::uint32_t) override { return nullptr; }
    std::uint32_t getNumOutports() const override { return 0; }
    /// The lanes, lane 0 starting at 0 for pitch bend and the switch controllers. Document thread.
    AutomationLaneSequencerChainBase* createAutomationLaneSequencerChain() override;

    /// Controllers do not move a MIDI parameter: the input is refused and counted, and nothing is reported.
    void setValueFromUserInput(EngineObjectNode* source, std::int32_t time, double normalizedValue) override;
    void setDocumentValue() override {}

    void processPlain(const engine::Context* context);
    void processMonophonicModulation(const engine::Context* context) { processPlain(context); }
    void processPolyphonicModulation(const engine::Context* context) { processPlain(context); }

private:
    /// Whether this block may send: not while the transport records this atom into an active MIDI recording.
    bool maySend(const engine::Context& context) noexcept;
    void send(std::int32_t midiValue) noexcept;
    /// The value the messages stand for: the output value (set by the document value and played automation), the
    /// last value before anything set it.
    float sentValue() const noexcept;

    std::int32_t mLastSent = -1;
    std::int32_t mChannel = 0;
    bool mBeingRecorded = false;
    std::int32_t mValueType = PITCH_BEND;
    std::int32_t mTypeParameter = 0;
    engine::EventOutport* mTarget = nullptr;
    std::uint64_t mInvalidMessages = 0;
    std::uint64_t mRefusedUserInput = 0;
    std::uint64_t mDroppedEvents = 0;
};

/// The MIDI parameter's processor: no ports and no work.
class MidiParameterAtomProcessor final : public engine::FixedPortsProcessor<MidiParameterAtomProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 0;
    static constexpr std::uint32_t OUTPORT_COUNT = 0;

    explicit MidiParameterAtomProcessor(const engine::ProcessorPortLayout&) {}

    engine::Outport* getOutport(std::uint32_t) override { return nullptr; }
    engine::Inport* getInport(std::uint32_t) override { return nullptr; }
};

} // namespace kst::core
