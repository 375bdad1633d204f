// engine/model/core/SendAudioSource.h — the source that carries a send, or the monitoring router's cue, and falls
// silent while any of the track mixers of "track_mixers_to_mute_from" mutes its sends. Its node keeps those
// mixers' nodes in child list 0, element for element: an insertion queues the add record after the model's, a
// removal its record before the model's, and emptying the list clears the child list first, so that no removed
// mixer's node stays linked.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/SendAudioSourceBase.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class SendAudioSource : public SendAudioSourceBase {
public:
    /// The node's child list of the mixers.
    static constexpr std::uint32_t MIXERS_CHILD_LIST = 0;

    using SendAudioSourceBase::SendAudioSourceBase;

    void insertIntoTrackMixersToMuteFrom(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromTrackMixersToMuteFrom(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void removeAllTrackMixersToMuteFrom() override;
};

} // namespace kst::core
