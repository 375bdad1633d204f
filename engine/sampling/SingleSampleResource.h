// engine/sampling/SingleSampleResource.h — one audio file that a sampler plays, with its pitch, gain, sample and
// loop bounds, loop mode and direction. Every playback setting from the front end reaches the resource's node,
// also an unchanged one; the path reaches it as the media-cache item of the file it names.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/SingleSampleResourceBase.h"

#include <cstdint>

namespace kst::core {

class SingleSampleResource : public SingleSampleResourceBase {
public:
    /// One counted object, the SampleItemReference of the path's item, or none (an empty path, or a file the
    /// cache cannot name).
    static constexpr std::uint32_t MEDIA_ITEM_MESSAGE = 0;
    /// One int32: the number of the "loop_mode" value.
    static constexpr std::uint32_t LOOP_MODE_MESSAGE = 1;

    using SingleSampleResourceBase::SingleSampleResourceBase;

    /// Stores a path that differs; then, changed or not, sends the node the item of the file and number the path
    /// names ("file?number", the number after the last "?"), dropped with the message while there is no node.
    void setLocalPlaybackPath(const base::core::String& value) override;
    /// Stores a value that differs; then, changed or not, sends its number.
    void setLoopMode(const orrery::core::EnumValue* value) override;

protected:
    /// The node goes with its object, never with a sampler component's node, as the object may outlive that
    /// node: where the object would go at once and leave its node behind while an engine runs (its count reached
    /// zero as released nodes are deleted), the node's deletion is posted instead, and the object goes after the
    /// node's release. Without an engine, the node stays with a node that holds it, as every node does.
    bool prepareForDeletion() override;
};

} // namespace kst::core
