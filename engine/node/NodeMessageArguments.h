// engine/node/NodeMessageArguments.h — the check that a node makes before it reads a message's value: messages
// come from the document side of this process, so a missing or mistyped value is a programming error. Also the
// growth of a node's list in a block of its own: the insertion whose entry would not fit carries the larger block,
// the audio thread moves the list into it and leaves the old block in the record, which the document thread frees.
#pragma once

#include "engine/graph/Arguments.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kst::core {

/// Whether arguments hold a first value with the tag; an assertion when they do not.
inline bool hasFirstArgument(const engine::Arguments* arguments, engine::Arguments::Tag tag) noexcept
{
    const bool present = arguments != nullptr && arguments->getCount() >= 1 && arguments->getTag(0) == tag;
    BASE_ASSERT(present, "A node message without the value it carries");
    return present;
}

/// The room of a node's list for count entries: reserved, doubled until count fits.
constexpr std::size_t listRoomFor(std::size_t reserved, std::size_t count) noexcept
{
    std::size_t room = reserved;
    while (room < count) {
        room *= 2;
    }
    return room;
}

/// Moves the count entries of list into the block that slot of arguments owns and leaves the old block there.
/// The caller has checked the slot's tag and that the block's room is above the list's. Audio thread.
template <typename Entry>
void moveListIntoBlock(engine::Arguments& arguments, std::int32_t slot, Entry*& list, std::size_t count) noexcept
{
    auto* block = static_cast<Entry*>(arguments.getOwnedBlock(slot));
    std::copy(list, list + count, block);
    arguments.exchangeOwnedBlock(slot, list);
    list = block;
}

} // namespace kst::core
