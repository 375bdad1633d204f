#include "engine/sequencer/IndexedValueEvent.h"

#include "engine/model/core/AutomationTimeline.h"
#include "engine/model/core/EventTimeline.h"
#include "engine/model/core/IndexedValueAtom.h"
#include "engine/model/core/IndexedValueType.h"
#include "engine/model/core/NodeMessage.h"

#include "engine/graph/Arguments.h"

namespace kst::core {

void IndexedValueEvent::setValue(std::int32_t value)
{
    IndexedValueEventBase::setValue(value);
    sendToNodeIfAny(*this, ITEM_INDEX_MESSAGE,
                    [this](engine::Arguments& arguments) { arguments.addInt32(getItemIndex()); });
}

std::int32_t IndexedValueEvent::getItemIndex() const
{
    // Each owner is checked: the front end may put the event in any value timeline, and an automation timeline's
    // atom may be of another kind or not set yet.
    const auto* timeline = dynamic_cast<const EventTimeline*>(getOwner());
    const auto* automation =
        timeline != nullptr ? dynamic_cast<const AutomationTimeline*>(timeline->getOwner()) : nullptr;
    if (automation == nullptr || automation->getAutomationEventTimeline() != timeline) {
        return getValue();
    }
    const auto* atom = dynamic_cast<const IndexedValueAtom*>(automation->getValueAtom());
    const auto* type = atom != nullptr ? dynamic_cast<const IndexedValueType*>(atom->getValueType()) : nullptr;
    return type != nullptr ? atom->indexOfItemId(getValue()) : getValue();
}

} // namespace kst::core
