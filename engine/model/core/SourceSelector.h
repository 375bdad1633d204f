// engine/model/core/SourceSelector.h — the user's choice of one source bus for a track's input or a source routing
// component, and the compensation delay applied to it. Each of the front end's stores reaches the node, changed or
// not: the source as message 0 with the source's node (null while the source has none: it is never made here),
// the delay and the switch as messages 1 and 2, whose records carry the node's delay lines built here, so that the
// audio thread only swaps them in.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/SourceSelectorBase.h"

#include <cstdint>
#include <memory>

namespace engine {
class Arguments;
}

namespace kst::core {

/// What a selector's node offers its selector: the records of messages 1 and 2 with the node's delay lines.
class SourceSelectorDelayMessageMaker {
public:
    /// The record of messageId (1: delay as int32, 2: compensate as bool, first) with the lines of the effective
    /// delay: delay frames when compensate is set, else none. Throws base::core::RuntimeException for an effective
    /// delay beyond the longest line, std::bad_alloc.
    virtual std::unique_ptr<engine::Arguments> makeDelayMessage(std::uint32_t messageId, std::int32_t delay,
                                                                bool compensate) const = 0;

protected:
    ~SourceSelectorDelayMessageMaker() = default;
};

class SourceSelector : public SourceSelectorBase {
public:
    /// One engine object: the selected source's node, or null.
    static constexpr std::uint32_t SOURCE_MESSAGE = 0;
    /// One int32, "compensation_delay", with the node's lines when its node makes them.
    static constexpr std::uint32_t DELAY_MESSAGE = 1;
    /// One bool, "should_compensate_delay", with the node's lines when its node makes them.
    static constexpr std::uint32_t COMPENSATE_MESSAGE = 2;

    using SourceSelectorBase::SourceSelectorBase;

    /// The node of source as it is now: null for null, for an object that is no engine object or has no node.
    static EngineObjectNode* existingNodeOf(orrery::core::ModelObject* source);

    /// The generated store, then message 0 with the source's existing node.
    void setEngineSource(orrery::core::ModelObject* value) override;
    /// The node's lines for the new effective delay are made first, so a delay they cannot take throws before
    /// anything is stored or sent; then the generated store and message 1.
    void setCompensationDelay(std::int32_t value) override;
    /// As setCompensationDelay, for the switch, with message 2.
    void setShouldCompensateDelay(bool value) override;

private:
    /// The record of messageId for the delay and switch given; plain (the value alone) when the node makes no
    /// lines, null without a node.
    std::unique_ptr<engine::Arguments> makeDelayRecord(std::uint32_t messageId, std::int32_t delay,
                                                       bool compensate) const;
};

} // namespace kst::core
