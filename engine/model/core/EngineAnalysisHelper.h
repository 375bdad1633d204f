// engine/model/core/EngineAnalysisHelper.h — the front end's wish that the engine compute an object's display
// values at all: the front end sets the flag while a view shows the object. The flag goes to the helper's node
// and, when the object holding the helper asked for it, straight to that object as if its own node had sent it.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/EngineAnalysisHelperBase.h"

#include <cstdint>

namespace kst::core {

class EngineAnalysisHelper : public EngineAnalysisHelperBase {
public:
    /// The message to the helper's node: one bool, the flag.
    static constexpr std::uint32_t UPDATE_FLAG_MESSAGE = 0;
    /// No owner message id: the owner is not told of the flag.
    static constexpr std::int32_t NO_OWNER_MESSAGE = -1;

    using EngineAnalysisHelperBase::EngineAnalysisHelperBase;

    /// Stores a flag that differs; then, changed or not, hands it to the owner under its message id when one is
    /// set, and sends it to the helper's node when there is one.
    void setShouldBeUpdatedByEngine(bool value) override;

    std::int32_t getOwnerMessageId() const noexcept { return mOwnerMessageId; }
    /// Set by the engine object that holds the helper, to be told of the flag under messageId through its
    /// handleNodeMessage; NO_OWNER_MESSAGE stops it.
    void setOwnerMessageId(std::int32_t messageId) noexcept { mOwnerMessageId = messageId; }

private:
    std::int32_t mOwnerMessageId = NO_OWNER_MESSAGE;
};

} // namespace kst::core
