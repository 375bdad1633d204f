// engine/midi/MidiSlotHold.h — one open of a MIDI provider slot, held for as long as the holder lives: the
// routing's direct MIDI sources and destinations count their slot open this way. An index outside the slots opens
// nothing. Document thread.
#pragma once

#include "engine/midi/MidiProvider.h"

#include <cstdint>

namespace engine {

class MidiSlotHold {
public:
    enum class Direction { INPUT, OUTPUT };

    MidiSlotHold(Direction direction, std::int32_t slot, const base::core::String& name)
        : mDirection(direction), mSlot(MidiProvider::isSlot(slot) ? slot : NO_SLOT)
    {
        if (isOpened()) {
            if (mDirection == Direction::INPUT) {
                MidiProvider::openInputSlot(mSlot, name);
            } else {
                MidiProvider::openOutputSlot(mSlot, name);
            }
        }
    }
    ~MidiSlotHold()
    {
        if (isOpened()) {
            if (mDirection == Direction::INPUT) {
                MidiProvider::closeInputSlot(mSlot);
            } else {
                MidiProvider::closeOutputSlot(mSlot);
            }
        }
    }
    MidiSlotHold(const MidiSlotHold&) = delete;
    MidiSlotHold& operator=(const MidiSlotHold&) = delete;

    bool isOpened() const noexcept { return mSlot != NO_SLOT; }
    /// The slot held; NO_SLOT for none.
    std::int32_t getSlot() const noexcept { return mSlot; }

private:
    static constexpr std::int32_t NO_SLOT = -1;

    const Direction mDirection;
    const std::int32_t mSlot;
};

} // namespace engine
