// engine/model/core/MidiParameterAtom.h — a continuous value that stands for one MIDI controller value (pitch
// bend, channel pressure or a control change, on one channel). Its settings from the front end always reach the
// node, changed or not; the channel, the controller number and the recording flag go by their members' messages.
#pragma once

#include "engine/model/core/MidiParameterAtomBase.h"

#include <cstdint>

namespace engine {
class ProcessorCreatorSingletonBase;
}

namespace kst::core {

class MidiParameterAtom : public MidiParameterAtomBase {
public:
    /// The MIDI value type's number (int32).
    static constexpr std::uint32_t MIDI_VALUE_TYPE_MESSAGE = 24;

    using MidiParameterAtomBase::MidiParameterAtomBase;

    /// Stores a value that differs, then sends its number to the node, also when unchanged.
    void setMidiValueType(const orrery::core::EnumValue* value) override;
    /// The (empty) processor's creator, which the control domain installs; null before.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

} // namespace kst::core
