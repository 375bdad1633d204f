// engine/model/core/PlaybackList.h — what device chains and auxiliary device grids share about the list whose
// devices' nodes list 0 of their node owns ("playback_devices", "playback_auxiliary_devices"). A device plays in one
// such list at a time and names the object whose list it is (PlaysInOneList), so that one list 0 owns each node:
// an insert of a device the list holds already, one that another list plays, or one past the node's room is
// refused before the store; such an entry of a list that a read or a copy stored whole is dropped with the same
// report; and a list whose object's node goes first lets go of the devices that live on elsewhere.
//
// Document thread only.
#pragma once

#include "orrery/core/ModelObject.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"

#include <cstddef>

namespace kst::core {

class EngineObject;

/// The device's side: the object whose list plays it, and whether that is another than the device's owner, which
/// makes a node's deletion walk what goes with it (EngineObject::countObjectToTellWhatGoes).
class PlaysInOneList {
public:
    PlaysInOneList(const PlaysInOneList&) = delete;
    PlaysInOneList& operator=(const PlaysInOneList&) = delete;

    /// The object whose list plays the device; null for none. Only that object sets and clears it.
    const orrery::core::ModelObject* getPlayingListOwner() const noexcept { return mListOwner; }
    /// listOwner (null: none) plays the device, whose owner is owner.
    void setPlayingListOwner(const orrery::core::ModelObject* listOwner,
                             const orrery::core::ModelObject* owner) noexcept;
    /// The device's owner became owner: a move between lists' objects changes whether it plays away.
    void ownerChanged(const orrery::core::ModelObject* owner) noexcept;

protected:
    PlaysInOneList() = default;
    /// Counts the device out while it plays away.
    ~PlaysInOneList();

private:
    const orrery::core::ModelObject* mListOwner = nullptr;
    bool mPlaysAway = false;
};

/// How one kind of list's object refuses a device: its node's room and the reports' reasons.
struct PlaybackListRules {
    std::size_t room;
    const char* listedBefore;
    const char* playsElsewhere;
    const char* full;
};

/// A view of one object's playback list, made for a call.
class PlaybackList {
public:
    PlaybackList(orrery::core::ModelObject& owner, orrery::core::OneToManyRelationshipDefinition& member,
                 const PlaybackListRules& rules) noexcept
        : mOwner(owner), mMember(member), mRules(rules)
    {
    }

    /// The insert's check of item at the list's end: orrery::core::PropertyException (refuseListItem) with the
    /// list unchanged when it may not play there; nothing for null.
    void refuseIfNotToPlay(const orrery::core::ModelObject* item) const;
    /// item names the list's object as the one that plays it; nothing for an item that plays in no list.
    void play(orrery::core::ModelObject* item) const;
    /// item no longer names the list's object, unless another plays it.
    void stopPlaying(orrery::core::ModelObject* item) const;
    /// stopPlaying of every entry: the list's object goes.
    void stopPlayingEvery() const;
    /// The object other than the list's that plays item; null for none.
    const orrery::core::ModelObject* otherListOwnerPlaying(const orrery::core::ModelObject* item) const;
    /// After a read or a copy, which store the list whole, before any node is made from it: each entry that the
    /// insert would refuse at its index is dropped with the insert's report and " The entry is dropped." as an
    /// error line; each one kept plays.
    void dropEntriesNotToPlay() const;
    /// Before going's node goes, going being the list's object or one that owns it: for each entry, last first,
    /// whose device lives on after that (an owner that neither goes with going nor awaits deletion) and that no
    /// other list plays, letGo(item, index) queues what takes its node out of list 0, so that the node going does
    /// not take it along; then the device stops playing here.
    template <typename LetGo>
    void stopPlayingWhatLivesOn(const EngineObject& going, LetGo&& letGo) const
    {
        for (std::size_t index = mMember.getItemCount(mOwner); index-- > 0;) {
            orrery::core::ModelObject* item = mMember.getItem(mOwner, index);
            if (otherListOwnerPlaying(item) == nullptr && livesOn(item, going)) {
                letGo(item, index);
                stopPlaying(item);
            }
        }
    }

private:
    /// Why item may not stand at index before, after the entries there: it is among them, another list plays
    /// it, or it would pass the room; null when it may.
    const char* whyNotToPlay(const orrery::core::ModelObject* item, std::size_t before) const;
    static bool livesOn(orrery::core::ModelObject* item, const EngineObject& going);

    orrery::core::ModelObject& mOwner;
    orrery::core::OneToManyRelationshipDefinition& mMember;
    const PlaybackListRules& mRules;
};

} // namespace kst::core
