#include "engine/model/core/PerUserEngineSettings.h"

#include "engine/model/core/ChildNodeEdits.h"

namespace kst::core {

void PerUserEngineSettings::insertIntoFilePreviewPlayers(orrery::core::ModelObject* item, std::size_t index)
{
    PerUserEngineSettingsBase::insertIntoFilePreviewPlayers(item, index);
    queueChildNodeAddition(getNode(), FILE_PREVIEW_PLAYERS, item, index, true);
}

void PerUserEngineSettings::removeFromFilePreviewPlayers(orrery::core::ModelObject* item, std::size_t index,
                                                         bool deleted)
{
    queueChildNodeRemoval(getNode(), FILE_PREVIEW_PLAYERS,
                          index < getFilePreviewPlayersCount() ? getFilePreviewPlayersItem(index) : nullptr, index);
    PerUserEngineSettingsBase::removeFromFilePreviewPlayers(item, index, deleted);
}

void PerUserEngineSettings::removeAllFilePreviewPlayers()
{
    queueChildNodeClearing(getNode(), FILE_PREVIEW_PLAYERS);
    PerUserEngineSettingsBase::removeAllFilePreviewPlayers();
}

} // namespace kst::core
