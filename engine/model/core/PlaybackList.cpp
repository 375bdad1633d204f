/*
 * Keeps each device in at most one playback list by a mark on the device that names the list's
 * object. An insert is checked by refuseIfNotToPlay before anything is stored, while a list stored
 * whole goes through dropEntriesNotToPlay; both ask whyNotToPlay, so they apply the same rules.
 * play sets the mark and stopPlaying clears it, and each change also updates a shared count of
 * devices that play away from their owner.
 */
#include "engine/model/core/PlaybackList.h"

#include "engine/model/core/EngineObject.h"
#include "engine/model/core/ListItemRefusal.h"

#include "orrery/core/GeneratedRelationships.h"

#include "base/core/OutputStream.h"
#include "base/core/System.h"

namespace kst::core {

namespace {

// Null for a null item as well as for one that plays in no list, so callers need a single test.
PlaysInOneList* playerSideOf(orrery::core::ModelObject* item)
{
    return dynamic_cast<PlaysInOneList*>(item);
}

const PlaysInOneList* playerSideOf(const orrery::core::ModelObject* item)
{
    return dynamic_cast<const PlaysInOneList*>(item);
}

} // namespace

PlaysInOneList::~PlaysInOneList()
{
    if (mPlaysAway) {
        EngineObject::countObjectToTellWhatGoes(-1);
    }
}

void PlaysInOneList::setPlayingListOwner(const orrery::core::ModelObject* listOwner,
                                         const orrery::core::ModelObject* owner) noexcept
{
    mListOwner = listOwner;
    ownerChanged(owner);
}

// Only a change of the flag is counted, so repeated calls cannot count a device twice. A device
// owned by B and played by A's list adds 1; once A owns it, the 1 is taken back.
void PlaysInOneList::ownerChanged(const orrery::core::ModelObject* owner) noexcept
{
    const bool away = mListOwner != nullptr && mListOwner != owner;
    if (away != mPlaysAway) {
        mPlaysAway = away;
        EngineObject::countObjectToTellWhatGoes(away ? 1 : -1);
    }
}

void PlaybackList::refuseIfNotToPlay(const orrery::core::ModelObject* item) const
{
    if (item == nullptr) {
        return;
    }
    if (const char* why = whyNotToPlay(item, mMember.getItemCount(mOwner))) {
        refuseListItem(mMember, *item, why);
    }
}

void PlaybackList::play(orrery::core::ModelObject* item) const
{
    if (PlaysInOneList* device = playerSideOf(item)) {
        device->setPlayingListOwner(&mOwner, item->getOwner());
    }
}

void PlaybackList::stopPlaying(orrery::core::ModelObject* item) const
{
    PlaysInOneList* device = playerSideOf(item);
    // Another list's mark must stay: clearing it would let a third list take a device that still
    // plays.
    if (device != nullptr && device->getPlayingListOwner() == &mOwner) {
        device->setPlayingListOwner(nullptr, item->getOwner());
    }
}

void PlaybackList::stopPlayingEvery() const
{
    for (std::size_t index = 0; index < mMember.getItemCount(mOwner); ++index) {
        stopPlaying(mMember.getItem(mOwner, index));
    }
}

const orrery::core::ModelObject* PlaybackList::otherListOwnerPlaying(const orrery::core::ModelObject* item) const
{
    const PlaysInOneList* device = playerSideOf(item);
    const orrery::core::ModelObject* listOwner = device != nullptr ? device->getPlayingListOwner() : nullptr;
    return listOwner != &mOwner ? listOwner : nullptr;
}

void PlaybackList::dropEntriesNotToPlay() const
{
    // The index stays put after a removal because the next entry moves into the gap. With room for
    // 2 and entries A, A, B, the second A is dropped at index 1, then B is checked at index 1 and
    // plays.
    for (std::size_t index = 0; index < mMember.getItemCount(mOwner);) {
        orrery::core::ModelObject* item = mMember.getItem(mOwner, index);
        const char* why = item != nullptr ? whyNotToPlay(item, index) : nullptr;
        if (why == nullptr) {
            play(item);
            ++index;
            continue;
        }
        base::core::System::getErrorStream()->println(listItemRefusal(mMember, *item, why) + " The entry is dropped.");
        // The stored removal alone: no node has been made from the list yet, and the item never played here.
        orrery::core::removeStoredItem(mMember, mOwner, item, index, false);
    }
}

const char* PlaybackList::whyNotToPlay(const orrery::core::ModelObject* item, std::size_t before) const
{
    // An entry already stored finds itself at before, which is no duplicate; only an earlier copy
    // counts.
    if (mMember.indexOf(mOwner, item) < before) {
        return mRules.listedBefore;
    }
    if (otherListOwnerPlaying(item) != nullptr) {
        return mRules.playsElsewhere;
    }
    if (before >= mRules.room) {
        return mRules.full;
    }
    return nullptr;
}

bool PlaybackList::livesOn(orrery::core::ModelObject* item, const EngineObject& going)
{
    if (item == nullptr || item->getOwner() == nullptr) {
        return false;
    }
    // The whole chain of owners is walked, since the device may sit several levels below going.
    for (const orrery::core::ModelObject* owner = item->getOwner(); owner != nullptr; owner = owner->getOwner()) {
        if (owner == &going) {
            return false;
        }
    }
    auto* device = dynamic_cast<EngineObject*>(item);
    NodeManager* manager = NodeManager::current();
    return device != nullptr && manager != nullptr && !manager->isPendingDeletion(device);
}

} // namespace kst::core
