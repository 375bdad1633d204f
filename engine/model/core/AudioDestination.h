// engine/model/core/AudioDestination.h — a destination that sums audio. A meter the front end puts in place of
// another reaches the node at once (sendMeterNode).
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/AudioDestinationBase.h"

namespace kst::core {

class AudioDestination : public AudioDestinationBase {
public:
    using AudioDestinationBase::AudioDestinationBase;

    /// The generated store of a meter that differs, then its node to the destination's node.
    void setVuMeter(orrery::core::ModelObject* value) override;
};

} // namespace kst::core
