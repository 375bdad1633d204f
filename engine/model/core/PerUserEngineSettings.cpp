/*
 * Mirrors edits of the preview player list into the settings node's child list.
 */
#include "engine/model/core/PerUserEngineSettings.h"

namespace kst::core {

void PerUserEngineSettings::insertIntoFilePreviewPlayers(orrery::core::ModelObject* item, std::size_t index)
{
    PerUserEngineSettingsBase::insertIntoFilePreviewPlayers(item, index);
    addChildNode(FILE_PREVIEW_PLAYERS, item, index, ChildNodeSetUp::INITIALIZE_NEW);
}

void PerUserEngineSettings::removeFromFilePreviewPlayers(orrery::core::ModelObject* item, std::size_t index,
                                                         bool deleted)
{
    // The player is looked up by index rather than taken from item, so this has to run before the
    // base class removes it and the later entries move up. An index past the end gives null.
    removeChildNode(FILE_PREVIEW_PLAYERS,
                    index < getFilePreviewPlayersCount() ? getFilePreviewPlayersItem(index) : nullptr, index);
    PerUserEngineSettingsBase::removeFromFilePreviewPlayers(item, index, deleted);
}

void PerUserEngineSettings::removeAllFilePreviewPlayers()
{
    clearChildNodes(FILE_PREVIEW_PLAYERS);
    PerUserEngineSettingsBase::removeAllFilePreviewPlayers();
}

} // namespace kst::core
