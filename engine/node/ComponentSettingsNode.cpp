/*
 * Holds a component's inport connections as a dense array in a malloc block, edited by messages.
 * handleMessage decodes each record, and readConnection checks its values before anything is
 * changed. An insertion first lets takeRoom adopt a larger block from the record, then shifts the
 * entries to open a gap. Two rules hold throughout: the entry count never exceeds the room, and
 * the entries keep their order without holes, because their index is how messages name them.
 */
#include "engine/node/ComponentSettingsNode.h"

#include "engine/node/NodeMessageArguments.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace kst::core {

namespace {

constexpr std::int32_t CONNECTION_VALUES = 5;
// The two optional values follow the five of a connection, so the room sits in slot 5 and the
// block in slot 6.
constexpr std::int32_t ROOM_SLOT = CONNECTION_VALUES;
constexpr std::int32_t BLOCK_SLOT = CONNECTION_VALUES + 1;

} // namespace

// With 8 reserved entries, a count of 8 or less gets room for 8, and a count of 9 gets room for
// 16.
std::size_t ComponentSettingsNode::roomFor(std::size_t count) noexcept
{
    return listRoomFor(RESERVED_ENTRIES, count);
}

ComponentSettingsNode::ComponentSettingsNode(EngineObjectInterface* object, bool effectivelyPolyphonic,
                                             std::size_t expectedEntries)
    : EngineObjectNode(object),
      mEntries(nullptr),
      mRoom(roomFor(expectedEntries)),
      mEffectivelyPolyphonic(effectivelyPolyphonic)
{
    // Blocks from malloc, as the records that carry larger ones free theirs.
    mEntries = static_cast<Entry*>(std::malloc(mRoom * sizeof(Entry)));
    // Throwing here leaves nothing to free, as the destructor does not run for an object whose
    // constructor failed.
    if (mEntries == nullptr) {
        throw std::bad_alloc();
    }
}

ComponentSettingsNode::~ComponentSettingsNode()
{
    std::free(mEntries);
}

void ComponentSettingsNode::appendEntry(const Entry& entry)
{
    insertEntry(mEntryCount, entry);
}

bool ComponentSettingsNode::readConnection(const engine::Arguments* arguments, std::size_t& index,
                                           Entry& entry)
{
    using engine::Arguments;
    // The null and count tests come first so that no tag is read from a record too short to have
    // it. A negative index is refused here because the cast to std::size_t below would turn it
    // into a huge one.
    const bool valid = arguments != nullptr && arguments->getCount() >= CONNECTION_VALUES &&
                       arguments->getTag(0) == Arguments::INT32 && arguments->getInt32(0) >= 0 &&
                       arguments->getTag(1) == Arguments::ENGINE_OBJECT && arguments->getTag(2) == Arguments::INT32 &&
                       arguments->getTag(3) == Arguments::BOOL && arguments->getTag(4) == Arguments::DOUBLE;
    BASE_ASSERT(valid, "A connection message without its index and four values");
    if (!valid) {
        return false;
    }
    index = static_cast<std::size_t>(arguments->getInt32(0));
    entry = Entry{static_cast<EngineObjectNode*>(arguments->getEngineObject(1)), arguments->getInt32(2),
                  static_cast<std::uint8_t>(arguments->getBool(3) ? 1 : 0), arguments->getDouble(4)};
    return true;
}

void ComponentSettingsNode::takeRoom(engine::Arguments& arguments) noexcept
{
    // An insertion that fits the present room carries only five values; anything short of seven,
    // or with other tags, leaves the block as it is.
    if (arguments.getCount() <= BLOCK_SLOT || arguments.getTag(ROOM_SLOT) != engine::Arguments::INT32 ||
        arguments.getTag(BLOCK_SLOT) != engine::Arguments::OWNED_BLOCK) {
        return;
    }
    const std::int32_t room = arguments.getInt32(ROOM_SLOT);
    auto* block = static_cast<Entry*>(arguments.getOwnedBlock(BLOCK_SLOT));
    // Only a block larger than the present one is taken, so the room never shrinks and the
    // existing entries always fit.
    if (block == nullptr || room <= 0 || static_cast<std::size_t>(room) <= mRoom) {
        return;
    }
    // After this the record holds the old block, and freeing it is left to the document thread.
    // mRoom changes only once the new block is in place.
    moveListIntoBlock(arguments, BLOCK_SLOT, mEntries, mEntryCount);
    mRoom = static_cast<std::size_t>(room);
}

void ComponentSettingsNode::insertEntry(std::size_t index, const Entry& entry)
{
    // An index equal to the count is valid and appends; appendEntry relies on that.
    const bool valid = index <= mEntryCount && mEntryCount < mRoom;
    BASE_ASSERT(valid, "A connection inserted past the end of the entries or beyond their room");
    if (!valid) {
        return;
    }
    // Copied from the back because the ranges overlap. Inserting at 1 among A, B, C moves C to 3,
    // then B to 2, which frees slot 1.
    std::copy_backward(mEntries + index, mEntries + mEntryCount, mEntries + mEntryCount + 1);
    mEntries[index] = entry;
    ++mEntryCount;
}

void ComponentSettingsNode::removeEntry(std::size_t index)
{
    const bool valid = index < mEntryCount;
    BASE_ASSERT(valid, "A connection removed past the end of the entries");
    if (!valid) {
        return;
    }
    // Copied from the front, as the entries move down by one. Removing the last entry copies an
    // empty range and just lowers the count.
    std::copy(mEntries + index + 1, mEntries + mEntryCount, mEntries + index);
    --mEntryCount;
}

void ComponentSettingsNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    std::size_t index = 0;
    Entry entry{};
    switch (messageId) {
    case CONNECTION_INSERTED_MESSAGE:
        if (readConnection(arguments, index, entry)) {
            // Must come before insertEntry, which refuses an entry when the count has reached the
            // room.
            takeRoom(*arguments);
            insertEntry(index, entry);
        }
        break;
    case CONNECTION_REMOVED_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::INT32) && arguments->getInt32(0) >= 0) {
            removeEntry(static_cast<std::size_t>(arguments->getInt32(0)));
        }
        break;
    case CONNECTIONS_CLEARED_MESSAGE:
        // The block and its room are kept for later insertions, so nothing is freed on the audio
        // thread.
        mEntryCount = 0;
        break;
    case CONNECTION_CHANGED_MESSAGE:
        if (readConnection(arguments, index, entry) && index < mEntryCount) {
            mEntries[index] = entry;
        }
        break;
    case POLYPHONY_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            mEffectivelyPolyphonic = arguments->getBool(0);
        }
        break;
    default:
        break;
    }
}

} // namespace kst::core
