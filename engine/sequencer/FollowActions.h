// engine/sequencer/FollowActions.h — which clip of a track's launcher plays next when a launcher clip ends and
// its follow action fires: the meaning of each follow-action value over the track's launcher slots, and the
// random picks among them. The track sequencer calls these as it processes; they read the slots' nodes, change
// nothing but the random generator they are given, and make no heap call.
//
// Slots are the launcher column's list in order. A clip is known by its node; its position is the first slot
// that holds it. A block is a maximal run of adjacent slots that all hold clips; empty slots separate blocks and
// belong to none; blocks are numbered from 0 in slot order. A random pick among n candidates counts them in a
// fixed order, draws one integer below n from the generator (MersenneTwister::drawBelow) and takes the candidate
// at that place, so that a seed gives the same clips on every run.
//
// Audio thread, inside the track's processing; the slots' nodes change only between chunks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base::core {
class MersenneTwister;
}

namespace kst::core {

class EngineObjectNode;
class MatrixSlotNode;
class MatrixTrackSlotsNode;

/// What the launcher sequencer hands the choice. None of it is owned; all of it outlives the call.
struct FollowActionState {
    /// The track's launcher column; null: no slot holds a clip.
    const MatrixTrackSlotsNode* slots = nullptr;
    /// The clip whose follow action fires.
    const EngineObjectNode* currentClip = nullptr;
    /// The clip the sequencer played before it.
    EngineObjectNode* previousClip = nullptr;
    /// The slot the sequencer remembers, for PLAY_REMEMBERED_SLOT.
    const MatrixSlotNode* rememberedSlot = nullptr;
    /// The track's generator; null: every random pick answers none.
    base::core::MersenneTwister* random = nullptr;
};

/// The slot after a given one when it is empty, with the index the sequencer records into.
struct EmptySlotAfter {
    MatrixSlotNode* slot;
    std::size_t index;
};

class FollowActions {
public:
    /// The values of "kestrel_core.follow_action", and the launcher sequencer's two requests of its own.
    enum Action : std::int32_t {
        STOP = 0,
        RETURN_TO_ARRANGEMENT = 1,
        RETURN_TO_PREVIOUS_CLIP = 2,
        PLAY_NEXT = 3,
        PLAY_PREVIOUS = 4,
        PLAY_FIRST = 5,
        PLAY_LAST = 6,
        PLAY_RANDOM = 7,
        PLAY_OTHER = 8,
        ROUND_ROBIN = 9,
        PLAY_FIRST_IN_BLOCK = 10,
        PLAY_LAST_IN_BLOCK = 11,
        PLAY_RANDOM_IN_BLOCK = 12,
        PLAY_OTHER_IN_BLOCK = 13,
        ROUND_ROBIN_IN_BLOCK = 14,
        PLAY_FIRST_IN_PREVIOUS_BLOCK = 15,
        PLAY_RANDOM_IN_PREVIOUS_BLOCK = 16,
        PLAY_FIRST_IN_NEXT_BLOCK = 17,
        PLAY_RANDOM_IN_NEXT_BLOCK = 18,
        PLAY_FIRST_IN_OTHER_BLOCK = 19,
        PLAY_RANDOM_IN_OTHER_BLOCK = 20,
        /// Play the clip of the slot the sequencer remembers (the one it just recorded).
        PLAY_REMEMBERED_SLOT = 256,
        /// Record into the next free slot: answered by findEmptySlotAfter, never by a clip.
        RECORD_INTO_NEXT_FREE_SLOT = 257,
    };

    FollowActions() = delete;

    /// The clip that the follow action chooses, or null: none for STOP and RETURN_TO_ARRANGEMENT (the sequencer
    /// acts on those itself), for RECORD_INTO_NEXT_FREE_SLOT and for every value it does not know.
    static EngineObjectNode* chooseFollowActionClip(std::int32_t followAction, const FollowActionState& state);

    // Null for a null clip, or one in no slot, unless said otherwise.

    /// The clip of the slot right after the clip's; null at the end or when that slot is empty.
    static EngineObjectNode* findClipInNextSlot(const MatrixTrackSlotsNode& slots, const EngineObjectNode* clip);
    /// The first clip of the clip's block.
    static EngineObjectNode* findFirstClipInBlock(const MatrixTrackSlotsNode& slots, const EngineObjectNode* clip);
    /// The last clip of the clip's block.
    static EngineObjectNode* findLastClipInBlock(const MatrixTrackSlotsNode& slots, const EngineObjectNode* clip);
    /// The first clip in a slot after the clip's; without one, or for a clip in no slot, the first clip from slot
    /// 0 (which may be the clip itself). Null only when no slot holds a clip.
    static EngineObjectNode* findNextClipWrapping(const MatrixTrackSlotsNode& slots, const EngineObjectNode* clip);
    /// The first clip of the block after the clip's block (no wrap).
    static EngineObjectNode* findFirstClipInNextBlock(const MatrixTrackSlotsNode& slots,
                                                      const EngineObjectNode* clip);
    /// The last clip of the block before the clip's block.
    static EngineObjectNode* findLastClipInPreviousBlock(const MatrixTrackSlotsNode& slots,
                                                         const EngineObjectNode* clip);
    /// The number of the clip's block; −1 for a clip in no slot.
    static std::int32_t findBlockIndex(const MatrixTrackSlotsNode& slots, const EngineObjectNode* clip);

    /// Among every filled slot, in slot order; null when none is filled.
    static EngineObjectNode* pickRandomClip(const MatrixTrackSlotsNode& slots, base::core::MersenneTwister& random);
    /// Among the filled slots whose clip is not the given one, in slot order (all filled slots for a clip in no
    /// slot); null when there is none.
    static EngineObjectNode* pickRandomOtherClip(const MatrixTrackSlotsNode& slots,
                                                 base::core::MersenneTwister& random, const EngineObjectNode* clip);
    /// Within the clip's block: the clip's slot k first, then k − 1 down to the block's start, then k + 1 up to
    /// its end.
    static EngineObjectNode* pickRandomClipInBlock(const MatrixTrackSlotsNode& slots,
                                                   base::core::MersenneTwister& random,
                                                   const EngineObjectNode* clip);
    /// As pickRandomClipInBlock without slot k; null when the block holds slot k alone.
    static EngineObjectNode* pickRandomOtherClipInBlock(const MatrixTrackSlotsNode& slots,
                                                        base::core::MersenneTwister& random,
                                                        const EngineObjectNode* clip);
    /// The first clip of a block drawn uniformly among the blocks other than the clip's; null when the track
    /// has one block.
    static EngineObjectNode* findFirstClipInRandomOtherBlock(const MatrixTrackSlotsNode& slots,
                                                             base::core::MersenneTwister& random,
                                                             const EngineObjectNode* clip);
    /// A random pick within a block drawn as for findFirstClipInRandomOtherBlock: two draws.
    static EngineObjectNode* pickRandomClipInRandomOtherBlock(const MatrixTrackSlotsNode& slots,
                                                              base::core::MersenneTwister& random,
                                                              const EngineObjectNode* clip);

    /// The slot after slot and its index when that slot exists and is empty; otherwise null with slot's index
    /// + 1, or with the slot count + 1 when slot is not in the list.
    static EmptySlotAfter findEmptySlotAfter(const MatrixTrackSlotsNode& slots, const MatrixSlotNode* slot);
};

} // namespace kst::core
