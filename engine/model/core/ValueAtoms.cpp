// The value atoms' store hooks and handlers, in one source: each is a few lines over ValueAtom.
#include "engine/model/core/BooleanValueAtom.h"
#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/IndexedValueAtom.h"
#include "engine/model/core/MidiParameterAtom.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/EnumValue.h"

#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

namespace kst::core {

void DecimalValueAtom::setValue(double value)
{
    DecimalValueAtomBase::setValue(value);
    sendValueToNode(value);
}

void BooleanValueAtom::setValue(bool value)
{
    BooleanValueAtomBase::setValue(value);
    sendValueToNode(value);
}

void IndexedValueAtom::invalidateValueType()
{
    base::core::System::getErrorStream()->println(
        base::core::String("The items of an indexed value's type changed; its node is not told yet (object ") +
        base::core::String::valueOf(getObjectId()) + ")");
}

void MidiParameterAtom::setMidiValueType(const orrery::core::EnumValue* value)
{
    MidiParameterAtomBase::setMidiValueType(value);
    if (value != nullptr && getNode() != nullptr) {
        auto* arguments = new engine::Arguments;
        arguments->addInt32(value->getValue());
        sendMessageToNode(getNode(), MIDI_VALUE_TYPE_MESSAGE, arguments);
    }
}

} // namespace kst::core
