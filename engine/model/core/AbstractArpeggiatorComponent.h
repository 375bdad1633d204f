// engine/model/core/AbstractArpeggiatorComponent.h — what every arpeggiator, component or atom, does with the front
// end's request to release its notes: its node gets the message, in the range that component and atom nodes
// share.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/AbstractArpeggiatorComponentBase.h"

#include <cstdint>

namespace kst::core {

class AbstractArpeggiatorComponent : public AbstractArpeggiatorComponentBase {
public:
    /// The first message id of the range that component and atom nodes share.
    static constexpr std::uint32_t COMPONENT_MESSAGES = 0x10000000;
    /// Message to the node, without a record: release the notes held.
    static constexpr std::uint32_t RELEASE_NOTES_MESSAGE = COMPONENT_MESSAGES + 3;

    using AbstractArpeggiatorComponentBase::AbstractArpeggiatorComponentBase;

    /// Tells the node, when there is one, to release its notes.
    void requestReleaseNotes() override;
};

} // namespace kst::core
