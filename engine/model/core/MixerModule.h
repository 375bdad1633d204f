// engine/model/core/MixerModule.h — the strip of a track or a device chain. The schema sends solo and solo in place
// to its node on every store, and this record the output-alignment delay, with the node's line built here; it keeps the node's list of sends in step with
// "sends": an insertion queues the send's node, made and initialised first, after the model's; a removal and an
// emptying queue their records before the model's, so that no removed send's node stays listed. Emptying goes
// through the node's clear, which deletes nothing: each send's node goes through its own object's delete record.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/MixerModuleBase.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class MixerModule : public MixerModuleBase {
public:
    /// The node's list of the sends' nodes.
    static constexpr std::uint32_t SENDS_CHILD_LIST = 0;
    /// One int32, the frames, with the line the node made for it when it makes one.
    static constexpr std::uint32_t DELAY_MESSAGE = 0;

    using MixerModuleBase::MixerModuleBase;

    void insertIntoSends(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromSends(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void removeAllSends() override;
    /// The generated store, then message 0 on every store (sendDelayMessage).
    void setOutputAlignmentCompensationDelay(std::int32_t value) override;
};

} // namespace kst::core
