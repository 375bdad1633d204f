/*
 * Checks that a note set counts as active through a note bit or its counter, and that removing or
 * clearing makes it inactive again.
 */
#include "engine/graph/ActiveNoteSet.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

TEST(ActiveNoteSetTest, AnyBitOrTheCounterMakesItActiveAndClearingTakesBoth)
{
    // The notes take both corners of the 16 by 128 grid and the keys on either side of 64. For
    // channel 15 the neighbour checked below wraps round to channel 0.
    const struct {
        std::uint32_t channel;
        std::uint32_t key;
    } notes[] = {{0, 0}, {0, 63}, {0, 64}, {7, 100}, {15, 127}};
    for (const auto& note : notes) {
        ActiveNoteSet set;
        EXPECT_FALSE(hasActiveNotes(set));
        set.add(note.channel, note.key);
        EXPECT_TRUE(hasActiveNotes(set)) << note.channel << "/" << note.key;
        EXPECT_TRUE(set.contains(note.channel, note.key));
        EXPECT_FALSE(set.contains((note.channel + 1) % 16, note.key)) << "channel-major rows";
        EXPECT_FALSE(set.contains(note.channel, note.key ^ 1));
        set.remove(note.channel, note.key);
        EXPECT_FALSE(hasActiveNotes(set));
    }
    ActiveNoteSet counted;
    counted.counter = 1;
    EXPECT_TRUE(hasActiveNotes(counted));
    counted.add(3, 3);
    counted.clear();
    EXPECT_FALSE(hasActiveNotes(counted));
    EXPECT_EQ(counted.counter, 0);
}

} // namespace
} // namespace engine
