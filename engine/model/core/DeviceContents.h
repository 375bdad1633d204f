// engine/model/core/DeviceContents.h — the root generic module of a native device: how many voices its polyphonic
// components run and whether it processes stereo as true mono, besides its identity for the front end. The node
// (made by the devices' domain) takes both when it is built; later stores from the front end reach it as
// messages 5 (the voice count, followed by every component to execute resending its own) and 4 (true mono, the
// schema's message mark), the same value included.
//
// Document thread only.
#pragma once

#include "engine/model/core/DeviceContentsBase.h"

#include <cstdint>

namespace kst::core {

class DeviceContents : public DeviceContentsBase {
public:
    /// One bool: true mono.
    static constexpr std::uint32_t TRUE_MONO_MESSAGE = 4;
    /// One int32: the voice count.
    static constexpr std::uint32_t VOICE_COUNT_MESSAGE = 5;

    using DeviceContentsBase::DeviceContentsBase;

    /// The stored "allocated_voices".
    std::int32_t getAllocatedVoices() const override { return DeviceContentsBase::getAllocatedVoices(); }

    /// Stores count when it differs (the front end's values are checked against 1..666 before), sends it to the
    /// node, and at the end of the running action makes each component to execute send its voice count, in
    /// list order, in the same batch; all of it also for an unchanged count.
    void setAllocatedVoices(std::int32_t count) override;

private:
    /// Each component to execute sends its voice count to its node, first to last.
    void sendComponentVoiceCounts();
};

} // namespace kst::core
