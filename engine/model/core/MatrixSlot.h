// engine/model/core/MatrixSlot.h — one launcher slot of a track: at most one clip, which its node learns of as
// message 0 whenever the front end sets the clip or takes it away for a move.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/MatrixSlotBase.h"

#include <cstdint>

namespace kst::core {

class MatrixSlot : public MatrixSlotBase {
public:
    /// Message to the node: the clip's node, or null (engine object).
    static constexpr std::uint32_t CLIP_MESSAGE = 0;

    using MatrixSlotBase::MatrixSlotBase;

    /// Stores a clip that differs, then sends the node the clip's node (made on first use) or null, whether it
    /// differed or not.
    void setClip(orrery::core::ModelObject* value) override;

    /// A clip released for a move (announced as not deleted) leaves the slot without passing through setClip:
    /// the node is told of the empty slot here.
    void notifyRelationshipValueReplaced(orrery::core::Relationship& relationship, orrery::core::ModelObject* newValue,
                                         bool deleted) override;

private:
    void sendClipToNode(orrery::core::ModelObject* clip) const;
};

} // namespace kst::core
