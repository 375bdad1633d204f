// engine/devices/tests/HeardNotes.h — whether a selector's note stream carries this block what was played, event
// for event: the check of the rows where a device's MIDI-out component feeds another track's input.
#pragma once

#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kst::devices_test {

inline void expectHeardAsPlayed(const engine::EventOutport* heard, const engine::EventBuffer<engine::NoteEvent>& played)
{
    ASSERT_NE(heard, nullptr);
    const auto* events = static_cast<const engine::EventBuffer<engine::NoteEvent>*>(heard->findBuffer());
    ASSERT_NE(events, nullptr);
    ASSERT_EQ(events->getCount(), played.getCount());
    for (std::uint32_t i = 0; i < played.getCount(); ++i) {
        EXPECT_EQ((*events)[i].time, played[i].time) << i;
        EXPECT_EQ((*events)[i].eventType, played[i].eventType) << i;
        EXPECT_EQ((*events)[i].key, played[i].key) << i;
    }
}

} // namespace kst::devices_test
