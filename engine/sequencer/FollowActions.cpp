/*
 * Turns a follow-action number into the node of the clip to play next by scanning the slots of one
 * launcher column. chooseFollowActionClip answers the previous clip and the remembered slot from
 * the state alone and sends the contiguous range of slot rules on to one switch. Those rules
 * mostly map the current clip to a slot index, move over indexes, and read a clip node back only
 * at the end. SlotView does the index work and caches nothing, so each question walks the column
 * again. Where nothing fits, the index helpers answer NO_SLOT and the caller gets null.
 */
#include "engine/sequencer/FollowActions.h"

#include "engine/sequencer/LauncherNodes.h"

#include "base/core/MersenneTwister.h"

#include <limits>

namespace kst::core {

namespace {

// The largest index value, so NO_SLOT + 1 wraps to 0 and would name the first slot. That is why
// positions are compared with it before any arithmetic.
constexpr std::size_t NO_SLOT = std::numeric_limits<std::size_t>::max();

/// The column's slots read by index. The follow-action rules compose by slot, so that a block found once is the
/// block used, also when its first clip sits in an earlier slot as well.
class SlotView {
public:
    explicit SlotView(const MatrixTrackSlotsNode& slots) noexcept : mSlots(slots.getSlots()) {}

    std::size_t size() const noexcept { return mSlots.size(); }
    // An index past the end counts as an empty slot, so callers may ask for k + 1 unchecked: in a
    // column of 4, clipAt(4) is null.
    EngineObjectNode* clipAt(std::size_t index) const noexcept
    {
        return index < mSlots.size() ? mSlots.at(index)->getClipNode() : nullptr;
    }
    bool isFilled(std::size_t index) const noexcept { return clipAt(index) != nullptr; }
    /// The first slot that holds clip; NO_SLOT for null or a clip in no slot.
    std::size_t positionOf(const EngineObjectNode* clip) const noexcept
    {
        // The null test matters because clipAt gives null for an empty slot: without it a null
        // clip would match the first empty slot.
        for (std::size_t index = 0; clip != nullptr && index < mSlots.size(); ++index) {
            if (clipAt(index) == clip) {
                return index;
            }
        }
        return NO_SLOT;
    }
    // Expects a filled slot, since it looks only at the slots before index. In A B _ C, slot 1
    // leads to 0, while slot 3 stays 3 because slot 2 is empty.
    std::size_t blockStart(std::size_t index) const noexcept
    {
        while (index > 0 && isFilled(index - 1)) {
            --index;
        }
        return index;
    }
    std::size_t blockEnd(std::size_t index) const noexcept
    {
        // Written as index + 1 < size because size - 1 would wrap to a huge number for an empty
        // column.
        while (index + 1 < mSlots.size() && isFilled(index + 1)) {
            ++index;
        }
        return index;
    }
    bool startsBlock(std::size_t index) const noexcept
    {
        // The test for slot 0 comes first, so index - 1 is never formed below zero.
        return isFilled(index) && (index == 0 || !isFilled(index - 1));
    }
    // A block has exactly one starting slot, so counting starts counts blocks: A _ B C _ D has
    // starts at 0, 2 and 5, which makes 3.
    std::size_t blockCount() const noexcept
    {
        std::size_t count = 0;
        for (std::size_t index = 0; index < mSlots.size(); ++index) {
            count += startsBlock(index) ? 1 : 0;
        }
        return count;
    }
    /// The first slot of block number block; NO_SLOT past the last block.
    std::size_t blockStartOf(std::size_t block) const noexcept
    {
        for (std::size_t index = 0; index < mSlots.size(); ++index) {
            // The number goes down only at block starts, because the && skips the decrement
            // elsewhere. For block 2 of A _ B C _ D, the start at 0 leaves 1, the start at 2
            // leaves 0, and slot 5 is returned.
            if (startsBlock(index) && block-- == 0) {
                return index;
            }
        }
        return NO_SLOT;
    }
    /// The number of the block that holds the filled slot index.
    std::size_t blockNumberOf(std::size_t index) const noexcept
    {
        // Counts the starts up to and including index. A filled slot's own block has started by
        // then, so the count is at least 1 and the subtraction cannot wrap. In A _ B C _ D, slot 3
        // sees the starts at 0 and 2 and gets number 1.
        std::size_t starts = 0;
        for (std::size_t slot = 0; slot <= index; ++slot) {
            starts += startsBlock(slot) ? 1 : 0;
        }
        return starts - 1;
    }
    /// Walking from index forward or backward: the first filled slot met after at least one empty slot.
    std::size_t filledAfterGap(std::size_t index, bool forward) const noexcept
    {
        bool gap = false;
        // The number of slots left on that side; index must lie inside the column or the forward
        // subtraction wraps. In A B _ C D, going forward from 0 passes B, notes the gap at 2 and
        // returns 3. Going backward from 4 returns 1, which is the last slot of the earlier block,
        // not its first.
        const std::size_t steps = forward ? mSlots.size() - 1 - index : index;
        for (std::size_t step = 1; step <= steps; ++step) {
            const std::size_t slot = forward ? index + step : index - step;
            if (!isFilled(slot)) {
                gap = true;
            } else if (gap) {
                return slot;
            }
        }
        return NO_SLOT;
    }

private:
    const NodeChildContainer<MatrixSlotNode>& mSlots;
};

EngineObjectNode* clipAtSlot(const SlotView& view, std::size_t index) noexcept
{
    return index == NO_SLOT ? nullptr : view.clipAt(index);
}

/// Candidates k, k − 1 … the block's start, k + 1 … its end; without k when skipOwn.
EngineObjectNode* pickInBlockAt(const SlotView& view, base::core::MersenneTwister& random, std::size_t k,
                                bool skipOwn) noexcept
{
    if (k == NO_SLOT) {
        return nullptr;
    }
    // The block is measured from k outwards, and k itself counts as one candidate unless it is
    // skipped. For a block in slots 2 to 5 with k = 3, below is 1, above is 2 and count is 4, or 3
    // with skipOwn.
    const std::size_t below = k - view.blockStart(k);
    const std::size_t above = view.blockEnd(k) - k;
    const std::size_t own = skipOwn ? 0 : 1;
    const std::size_t count = own + below + above;
    // Reached only when skipOwn meets a block of one slot. Returning before the draw leaves the
    // generator where it was.
    if (count == 0) {
        return nullptr;
    }
    const std::size_t drawn = random.drawBelow(static_cast<std::uint32_t>(count));
    if (drawn < own) {
        return view.clipAt(k);
    }
    // With the block in slots 2 to 5 and k = 3, draws 0, 1, 2, 3 give slots 3, 2, 4, 5; with
    // skipOwn, draws 0, 1, 2 give 2, 4, 5. Changing this order changes which clip a given seed
    // plays.
    if (drawn < own + below) {
        return view.clipAt(k - (drawn - own + 1));
    }
    return view.clipAt(k + (drawn - own - below + 1));
}

/// The first slot of a block drawn uniformly among those other than the clip's; NO_SLOT with one block or
/// without the clip.
std::size_t randomOtherBlockStart(const SlotView& view, base::core::MersenneTwister& random,
                                  const EngineObjectNode* clip) noexcept
{
    const std::size_t k = view.positionOf(clip);
    const std::size_t blocks = view.blockCount();
    // Also returns before drawing, so blocks - 1 is at least 1 in the draw below.
    if (k == NO_SLOT || blocks < 2) {
        return NO_SLOT;
    }
    const std::size_t own = view.blockNumberOf(k);
    const std::size_t drawn = random.drawBelow(static_cast<std::uint32_t>(blocks - 1));
    // Draws from the clip's own block number upwards move up by one, which leaves that block out
    // and keeps the others equally likely. With 4 blocks and own = 1, draws 0, 1, 2 give blocks 0,
    // 2, 3.
    return view.blockStartOf(drawn < own ? drawn : drawn + 1);
}

/// The n-th filled slot (from 0) whose clip is not excluded.
std::size_t nthFilledSlot(const SlotView& view, std::size_t n, const EngineObjectNode* excluded) noexcept
{
    for (std::size_t index = 0; index < view.size(); ++index) {
        const EngineObjectNode* clip = view.clipAt(index);
        // n is lowered only for a slot that passed both tests before it, so empty and excluded
        // slots use up no place.
        if (clip != nullptr && clip != excluded && n-- == 0) {
            return index;
        }
    }
    return NO_SLOT;
}

/// Among the filled slots whose clip is not excluded (null excludes nothing), in slot order.
EngineObjectNode* pickAmongFilled(const SlotView& view, base::core::MersenneTwister& random,
                                  const EngineObjectNode* excluded) noexcept
{
    // This count must apply the same test as nthFilledSlot, or a drawn place could have no slot.
    // Slots are counted, not clips: a clip held by two slots has two chances, and excluding it
    // drops both slots.
    std::size_t count = 0;
    for (std::size_t index = 0; index < view.size(); ++index) {
        const EngineObjectNode* clip = view.clipAt(index);
        count += clip != nullptr && clip != excluded ? 1 : 0;
    }
    if (count == 0) {
        return nullptr;
    }
    return clipAtSlot(view, nthFilledSlot(view, random.drawBelow(static_cast<std::uint32_t>(count)), excluded));
}

EngineObjectNode* firstClip(const SlotView& view) noexcept
{
    return clipAtSlot(view, nthFilledSlot(view, 0, nullptr));
}

EngineObjectNode* lastClip(const SlotView& view) noexcept
{
    // Counts from the size down to 1 and reads index - 1, since an unsigned index could not drop
    // below 0 to end the loop. An empty column skips the loop.
    for (std::size_t index = view.size(); index > 0; --index) {
        if (view.isFilled(index - 1)) {
            return view.clipAt(index - 1);
        }
    }
    return nullptr;
}

EngineObjectNode* clipInPreviousSlot(const SlotView& view, const EngineObjectNode* clip) noexcept
{
    const std::size_t k = view.positionOf(clip);
    // Looks one slot back and no further: an empty slot there gives null and is not skipped.
    return k == NO_SLOT || k == 0 ? nullptr : view.clipAt(k - 1);
}

/// The block across the gap before (or after) the clip's block: its first clip, or a pick within it from its last
/// (or first) slot.
EngineObjectNode* fromNeighbourBlock(const SlotView& view, base::core::MersenneTwister& random,
                                     const EngineObjectNode* clip, bool forward, bool pick) noexcept
{
    const std::size_t k = view.positionOf(clip);
    // The slot found is the near edge of the neighbouring block: its first slot going forward, its
    // last going backward.
    const std::size_t found = k == NO_SLOT ? NO_SLOT : view.filledAfterGap(k, forward);
    if (found == NO_SLOT) {
        return nullptr;
    }
    if (pick) {
        return pickInBlockAt(view, random, found, false);
    }
    // Only the backward search has to walk on to the block's start. In A B _ C D, going back from
    // D finds slot 1, and blockStart turns that into slot 0, clip A.
    return view.clipAt(forward ? found : view.blockStart(found));
}

/// The rules that read the slots and may draw; state.slots and state.random are set.
EngineObjectNode* chooseAmongSlots(std::int32_t followAction, const FollowActionState& state)
{
    // Both pointers are dereferenced before the rule is looked at, so the caller must have ruled
    // out null for each.
    const MatrixTrackSlotsNode& slots = *state.slots;
    base::core::MersenneTwister& random = *state.random;
    const SlotView view(slots);
    const EngineObjectNode* clip = state.currentClip;
    using Rule = FollowActions;
    switch (followAction) {
    case Rule::PLAY_NEXT: return Rule::findClipInNextSlot(slots, clip);
    case Rule::PLAY_PREVIOUS: return clipInPreviousSlot(view, clip);
    case Rule::PLAY_FIRST: return firstClip(view);
    case Rule::PLAY_LAST: return lastClip(view);
    case Rule::PLAY_RANDOM: return Rule::pickRandomClip(slots, random);
    case Rule::PLAY_OTHER: return Rule::pickRandomOtherClip(slots, random, clip);
    case Rule::ROUND_ROBIN: return Rule::findNextClipWrapping(slots, clip);
    case Rule::PLAY_FIRST_IN_BLOCK: return Rule::findFirstClipInBlock(slots, clip);
    case Rule::PLAY_LAST_IN_BLOCK: return Rule::findLastClipInBlock(slots, clip);
    case Rule::PLAY_RANDOM_IN_BLOCK: return Rule::pickRandomClipInBlock(slots, random, clip);
    case Rule::PLAY_OTHER_IN_BLOCK: return Rule::pickRandomOtherClipInBlock(slots, random, clip);
    case Rule::ROUND_ROBIN_IN_BLOCK: {
        EngineObjectNode* next = Rule::findClipInNextSlot(slots, clip);
        // No clip in the next slot means the current clip ends its block, so play returns to the
        // block's first clip; a block of one clip repeats itself. A clip in no slot gets null from
        // both calls.
        return next != nullptr ? next : Rule::findFirstClipInBlock(slots, clip);
    }
    case Rule::PLAY_FIRST_IN_PREVIOUS_BLOCK: return fromNeighbourBlock(view, random, clip, false, false);
    case Rule::PLAY_RANDOM_IN_PREVIOUS_BLOCK: return fromNeighbourBlock(view, random, clip, false, true);
    case Rule::PLAY_FIRST_IN_NEXT_BLOCK: return fromNeighbourBlock(view, random, clip, true, false);
    case Rule::PLAY_RANDOM_IN_NEXT_BLOCK: return fromNeighbourBlock(view, random, clip, true, true);
    case Rule::PLAY_FIRST_IN_OTHER_BLOCK: return Rule::findFirstClipInRandomOtherBlock(slots, random, clip);
    case Rule::PLAY_RANDOM_IN_OTHER_BLOCK: return Rule::pickRandomClipInRandomOtherBlock(slots, random, clip);
    default: return nullptr;
    }
}

} // namespace

EngineObjectNode* FollowActions::chooseFollowActionClip(std::int32_t followAction, const FollowActionState& state)
{
    // Answered before the tests on slots and random, because it needs neither; the same holds for
    // the remembered slot.
    if (followAction == RETURN_TO_PREVIOUS_CLIP) {
        return state.previousClip;
    }
    if (followAction == PLAY_REMEMBERED_SLOT) {
        return state.rememberedSlot != nullptr ? state.rememberedSlot->getClipNode() : nullptr;
    }
    // Relies on the slot rules being numbered without a break from 3 to 20. STOP,
    // RETURN_TO_ARRANGEMENT and RECORD_INTO_NEXT_FREE_SLOT fall outside and give null; a new slot
    // rule outside the range would never reach the switch.
    if (followAction < PLAY_NEXT || followAction > PLAY_RANDOM_IN_OTHER_BLOCK || state.slots == nullptr) {
        return nullptr;
    }
    return state.random != nullptr ? chooseAmongSlots(followAction, state) : nullptr;
}

EngineObjectNode* FollowActions::findClipInNextSlot(const MatrixTrackSlotsNode& slots, const EngineObjectNode* clip)
{
    const SlotView view(slots);
    const std::size_t k = view.positionOf(clip);
    // For the last slot k + 1 equals the size, which clipAt answers with null.
    return k == NO_SLOT ? nullptr : view.clipAt(k + 1);
}

EngineObjectNode* FollowActions::findFirstClipInBlock(const MatrixTrackSlotsNode& slots, const EngineObjectNode* clip)
{
    const SlotView view(slots);
    const std::size_t k = view.positionOf(clip);
    return k == NO_SLOT ? nullptr : view.clipAt(view.blockStart(k));
}

EngineObjectNode* FollowActions::findLastClipInBlock(const MatrixTrackSlotsNode& slots, const EngineObjectNode* clip)
{
    const SlotView view(slots);
    const std::size_t k = view.positionOf(clip);
    return k == NO_SLOT ? nullptr : view.clipAt(view.blockEnd(k));
}

EngineObjectNode* FollowActions::findNextClipWrapping(const MatrixTrackSlotsNode& slots, const EngineObjectNode* clip)
{
    const SlotView view(slots);
    const std::size_t k = view.positionOf(clip);
    // A clip in no slot starts at the size and so skips the loop, falling through to the first
    // clip. Unlike findClipInNextSlot this passes over gaps: in A _ B, A leads to B and B wraps to
    // A.
    for (std::size_t index = k == NO_SLOT ? view.size() : k + 1; index < view.size(); ++index) {
        if (view.isFilled(index)) {
            return view.clipAt(index);
        }
    }
    return firstClip(view);
}

EngineObjectNode* FollowActions::findFirstClipInNextBlock(const MatrixTrackSlotsNode& slots,
                                                          const EngineObjectNode* clip)
{
    const SlotView view(slots);
    const std::size_t k = view.positionOf(clip);
    // Going forward, the first filled slot after a gap is where the next block starts, so no walk
    // to its start is needed.
    return k == NO_SLOT ? nullptr : clipAtSlot(view, view.filledAfterGap(k, true));
}

EngineObjectNode* FollowActions::findLastClipInPreviousBlock(const MatrixTrackSlotsNode& slots,
                                                             const EngineObjectNode* clip)
{
    const SlotView view(slots);
    const std::size_t k = view.positionOf(clip);
    // Going backward, the first filled slot met after a gap is the earlier block's last one, which
    // is the clip wanted here.
    return k == NO_SLOT ? nullptr : clipAtSlot(view, view.filledAfterGap(k, false));
}

std::int32_t FollowActions::findBlockIndex(const MatrixTrackSlotsNode& slots, const EngineObjectNode* clip)
{
    const SlotView view(slots);
    const std::size_t k = view.positionOf(clip);
    return k == NO_SLOT ? -1 : static_cast<std::int32_t>(view.blockNumberOf(k));
}

EngineObjectNode* FollowActions::pickRandomClip(const MatrixTrackSlotsNode& slots,
                                                base::core::MersenneTwister& random)
{
    return pickAmongFilled(SlotView(slots), random, nullptr);
}

EngineObjectNode* FollowActions::pickRandomOtherClip(const MatrixTrackSlotsNode& slots,
                                                     base::core::MersenneTwister& random,
                                                     const EngineObjectNode* clip)
{
    return pickAmongFilled(SlotView(slots), random, clip);
}

EngineObjectNode* FollowActions::pickRandomClipInBlock(const MatrixTrackSlotsNode& slots,
                                                       base::core::MersenneTwister& random,
                                                       const EngineObjectNode* clip)
{
    const SlotView view(slots);
    // The position may be NO_SLOT; pickInBlockAt tests for that before it computes or draws.
    return pickInBlockAt(view, random, view.positionOf(clip), false);
}

EngineObjectNode* FollowActions::pickRandomOtherClipInBlock(const MatrixTrackSlotsNode& slots,
                                                            base::core::MersenneTwister& random,
                                                            const EngineObjectNode* clip)
{
    const SlotView view(slots);
    return pickInBlockAt(view, random, view.positionOf(clip), true);
}

EngineObjectNode* FollowActions::findFirstClipInRandomOtherBlock(const MatrixTrackSlotsNode& slots,
                                                                 base::core::MersenneTwister& random,
                                                                 const EngineObjectNode* clip)
{
    const SlotView view(slots);
    return clipAtSlot(view, randomOtherBlockStart(view, random, clip));
}

EngineObjectNode* FollowActions::pickRandomClipInRandomOtherBlock(const MatrixTrackSlotsNode& slots,
                                                                  base::core::MersenneTwister& random,
                                                                  const EngineObjectNode* clip)
{
    const SlotView view(slots);
    // Blocks are equally likely whatever their length, so a clip alone in its block comes up more
    // often than one in a block of four. The second pick starts from the block's first slot, so
    // its draws run straight up the block. With two blocks the first draw has one possible result
    // but is still made.
    return pickInBlockAt(view, random, randomOtherBlockStart(view, random, clip), false);
}

EmptySlotAfter FollowActions::findEmptySlotAfter(const MatrixTrackSlotsNode& slots, const MatrixSlotNode* slot)
{
    const NodeChildContainer<MatrixSlotNode>& list = slots.getSlots();
    // Matches the slot's node, not its clip, so a slot that holds no clip can be found too. A null
    // slot skips the loop and is answered like one outside the list.
    for (std::size_t index = 0; slot != nullptr && index < list.size(); ++index) {
        if (list.at(index) != slot) {
            continue;
        }
        const std::size_t next = index + 1;
        if (next < list.size() && list.at(next)->getClipNode() == nullptr) {
            return {list.at(next), next};
        }
        // With 4 slots, a given last slot yields index 4, while a slot not in the list yields 5,
        // so the caller can tell the two apart.
        return {nullptr, next};
    }
    return {nullptr, list.size() + 1};
}

} // namespace kst::core
