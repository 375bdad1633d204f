// engine/model/core/MixerModule.h — the strip of a track or a device chain. The schema sends solo, solo in place and
// the output-alignment delay to its node on every store; this record keeps the node's list of sends in step with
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

    using MixerModuleBase::MixerModuleBase;

    void insertIntoSends(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromSends(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void removeAllSends() override;
};

} // namespace kst::core
