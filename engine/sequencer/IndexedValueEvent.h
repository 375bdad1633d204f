// engine/sequencer/IndexedValueEvent.h — an automation point of an indexed value (a list choice such as a mode or
// a waveform). The front end stores the chosen item's id; the event's node plays the item's position in the list
// of the automated atom's value type, which the event looks up on every value from the front end.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/IndexedValueEventBase.h"

#include <cstdint>

namespace kst::core {

class IndexedValueEvent : public IndexedValueEventBase {
public:
    /// Message 4: the item's position (int32), see getItemIndex.
    static constexpr std::uint32_t ITEM_INDEX_MESSAGE = 4;

    using IndexedValueEventBase::IndexedValueEventBase;

    /// Stores a value that differs, then sends the node the item's position, also for an unchanged value.
    void setValue(std::int32_t value) override;

    /// The position of the first item of the automated atom's value type whose id is the value, -1 when none has
    /// it. The value itself when the event is not held by an automation timeline's event timeline whose value atom
    /// is an indexed value atom with an indexed value type (an atom not set yet, an event in another timeline).
    std::int32_t getItemIndex() const;
};

} // namespace kst::core
