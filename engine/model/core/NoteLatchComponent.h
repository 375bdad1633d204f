// engine/model/core/NoteLatchComponent.h — the note latch of a control-script note source. Its mode reaches its
// node as the mode's integer (message 1); the front end's request to release the held notes as message 4. The
// other settings' messages come from the schema.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/NoteLatchComponentBase.h"

#include <cstdint>

namespace kst::core {

class NoteLatchComponent : public NoteLatchComponentBase {
public:
    /// Message to the node: the mode's integer (int32).
    static constexpr std::uint32_t MODE_MESSAGE = 1;
    /// Message to the node, without a record: release the notes held.
    static constexpr std::uint32_t RELEASE_NOTES_MESSAGE = 4;

    using NoteLatchComponentBase::NoteLatchComponentBase;

    /// Stores a mode that differs, then sends the node its integer, whether it differed or not.
    void setMode(const orrery::core::EnumValue* value) override;
    /// Tells the node, when there is one, to release its notes.
    void requestReleaseNotes() override;
};

} // namespace kst::core
