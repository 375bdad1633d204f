/*
 * Keeps three things in step for each edit of the playing list: the model's list, the devices'
 * record of the grid they play in, and list 0 of the grid's node. An insert checks, stores, marks
 * the device and then queues its node; a removal runs the other way round. A read or copy stores
 * the list without the inserts, so updateDerivedState settles the marks afterwards.
 */
#include "engine/model/core/AuxiliaryDeviceGrid.h"

namespace kst::core {

namespace {

const PlaybackListRules PLAYBACK_RULES{AuxiliaryDeviceGrid::MAX_PLAYBACK_AUXILIARY_DEVICES,
                                       "plays in this grid already.",
                                       "plays in another grid already: a device plays in one grid at a time.",
                                       "does not fit: the grid plays the most devices it can."};

} // namespace

AuxiliaryDeviceGrid::~AuxiliaryDeviceGrid()
{
    playbackList().stopPlayingEvery();
}

void AuxiliaryDeviceGrid::insertIntoPlaybackAuxiliaryDevices(orrery::core::ModelObject* item, std::size_t index)
{
    // Must come before the store: a refusal then leaves the list, the mark and the node's list
    // untouched.
    playbackList().refuseIfNotToPlay(item);
    AuxiliaryDeviceGridBase::insertIntoPlaybackAuxiliaryDevices(item, index);
    playbackList().play(item);
    addChildNode(PLAYBACK_LIST, item, index, ChildNodeSetUp::INITIALIZE_NEW);
}

void AuxiliaryDeviceGrid::removeFromPlaybackAuxiliaryDevices(orrery::core::ModelObject* item, std::size_t index,
                                                             bool deleted)
{
    // Goes first, while item still stands in the model's list at index.
    removeChildNode(PLAYBACK_LIST, item, index);
    playbackList().stopPlaying(item);
    AuxiliaryDeviceGridBase::removeFromPlaybackAuxiliaryDevices(item, index, deleted);
}

void AuxiliaryDeviceGrid::removeAllPlaybackAuxiliaryDevices()
{
    // Runs while the model still lists the devices, since the base call below empties that list.
    playbackList().stopPlayingEvery();
    clearChildNodes(PLAYBACK_LIST);
    if (getPlaybackAuxiliaryDevicesCount() != 0) {
        AuxiliaryDeviceGridBase::removeAllPlaybackAuxiliaryDevices();
    }
}

void AuxiliaryDeviceGrid::onRead()
{
    AuxiliaryDeviceGridBase::onRead();
    updateDerivedState();
}

void AuxiliaryDeviceGrid::updateDerivedState()
{
    AuxiliaryDeviceGridBase::updateDerivedState();
    playbackList().dropEntriesNotToPlay();
}

void AuxiliaryDeviceGrid::beforeNodeGoesWith(const EngineObject& going)
{
    AuxiliaryDeviceGridBase::beforeNodeGoesWith(going);
    // No hold takes the node: its device deletes it, as one that stopped playing.
    playbackList().stopPlayingWhatLivesOn(going, [this](orrery::core::ModelObject* item, std::size_t index) {
        removeChildNode(PLAYBACK_LIST, item, index);
    });
}

PlaybackList AuxiliaryDeviceGrid::playbackList()
{
    // The wrapper is built anew on each call; the class has no member for it.
    return PlaybackList(
        *this, AuxiliaryDeviceGridClass::PlaybackAuxiliaryDevicesRelationshipDefinition::in(*getClassDefinition()),
        PLAYBACK_RULES);
}

} // namespace kst::core
