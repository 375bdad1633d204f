// engine/model/core/EngineHardwareAudioSource.h — device inputs that feed the project. A meter the front end puts
// in place of another reaches the node at once (sendMeterNode).
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/EngineHardwareAudioSourceBase.h"

namespace kst::core {

class EngineHardwareAudioSource : public EngineHardwareAudioSourceBase {
public:
    using EngineHardwareAudioSourceBase::EngineHardwareAudioSourceBase;

    /// The generated store of a meter that differs, then its node to the source's node.
    void setVuMeter(orrery::core::ModelObject* value) override;
};

} // namespace kst::core
