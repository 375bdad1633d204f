// engine/model/core/SignalPort.h — a port that carries audio-rate signals. Its channel count decides which audio
// port the processor gets, so audio and continuous-parameter ports answer their kind from it.
#pragma once

#include "engine/model/core/SignalPortBase.h"

#include <cstdint>

namespace kst::core {

class SignalPort : public SignalPortBase {
public:
    using SignalPortBase::SignalPortBase;

    /// The audio kind for a "channel_count" ordinal: parent (2 channels) 1, scalar and mono 0, stereo 1, quad 2,
    /// octa 3; surround 5.1, which no processor takes, and any other ordinal the generic signal.
    static std::int32_t kindOfChannelCount(std::int32_t ordinal) noexcept;

    std::int32_t getPortKindCode() const override;
};

} // namespace kst::core
