// engine/atoms/PlaybackWavetableMessage.h — the counted object in which a wavetable atom sends its playback table
// to its node: node messages carry counted objects of the object model, and the table is a lighter counted record,
// so the message holds one of these, which holds one reference of the table (or none). Each processor that takes
// the table takes a reference of its own; the holder goes with the message's record on the document thread.
#pragma once

#include "engine/sampling/PlaybackWavetableData.h"

#include "base/core/Object.h"

#include <utility>

namespace kst::common_atoms {

class PlaybackWavetableMessage final : public base::core::Object {
public:
    explicit PlaybackWavetableMessage(base::core::SmartPtr<core::PlaybackWavetableData> table) noexcept
        : mTable(std::move(table))
    {
    }

    core::PlaybackWavetableData* getTable() const noexcept { return mTable.get(); }

private:
    const base::core::SmartPtr<core::PlaybackWavetableData> mTable;
};

} // namespace kst::common_atoms
