// engine/model/core/PerUserEngineSettings.h — one user's engine-side settings in a project. Its node holds the
// nodes of the user's file preview players in child list 0, kept in step element for element while the node
// exists.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/PerUserEngineSettingsBase.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class PerUserEngineSettings : public PerUserEngineSettingsBase {
public:
    /// The settings node's child list of the players' nodes.
    static constexpr std::uint32_t FILE_PREVIEW_PLAYERS = 0;

    using PerUserEngineSettingsBase::PerUserEngineSettingsBase;

    /// With a settings node: after the model's insertion, the player's node, made and initialised when it has
    /// none, is queued into the child list at the same index.
    void insertIntoFilePreviewPlayers(orrery::core::ModelObject* item, std::size_t index) override;
    /// With a settings node, the removal of the player's node is queued before the player leaves the list.
    void removeFromFilePreviewPlayers(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    /// With a settings node, the clearing of the child list is queued first, so that no player's node stays
    /// in the graph once its player has left the list.
    void removeAllFilePreviewPlayers() override;
};

} // namespace kst::core
