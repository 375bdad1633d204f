// engine/processors/MixerModuleProcessor.h — the volume, pan and crossfader stage of a mixer module: the
// channel's mono or stereo audio times a per-frame volume, placed in the stereo field by a per-frame pan with
// the pan law g(x) = 1.1805121·x − 0.180356·x² (g(1 − pan) left, g(1 + pan) right), and, for a channel on one
// side of the crossfader, faded by the transport's crossfader (min(1, 1.5·(1 + s·c)²), s = −1 for side A and
// +1 for side B). A constant zero input gives a constant zero output; a stereo channel at a constant centre pan
// skips the pan law, and stays constant when its input and volume are. While volume, pan and crossfader are
// constant over a block their gains are worked out once for it, bit for bit as frame by frame.
//
// Inports: 0 the audio (mono or stereo, as the layout's first inport code says), 1 the volume and 2 the pan
// (one channel each, per frame or constant), 3 the crossfade mode (IntEvent value stream, optional: 0 side A,
// 1 both, 2 side B). Outport 0: interleaved stereo. Every frame of any block length is computed. Built from a
// port layout; runs on the audio thread and never allocates there.
#pragma once

#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace engine {

class MixerModuleProcessor final : public FixedPortsProcessor<MixerModuleProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 4;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;
    static constexpr std::uint32_t AUDIO_INPORT = 0;
    static constexpr std::uint32_t VOLUME_INPORT = 1;
    static constexpr std::uint32_t PAN_INPORT = 2;
    static constexpr std::uint32_t CROSSFADE_MODE_INPORT = 3;

    enum CrossfadeMode : std::int32_t { CROSSFADE_A = 0, CROSSFADE_AB = 1, CROSSFADE_B = 2 };

    /// Throws std::bad_alloc, and base::core::RuntimeException for an oversampling shift out of range.
    explicit MixerModuleProcessor(const ProcessorPortLayout& layout);

    Inport* getInport(std::uint32_t index) override;
    Outport* getOutport(std::uint32_t index) override;
    bool isInportOptional(std::uint32_t index) const override;
    void onInportConnected(std::uint32_t index) override;
    void onInportDisconnected(std::uint32_t index) override;
    /// The crossfade function while the mode is connected, else the stereo or the mono function; nothing when
    /// the output has no stereo buffer.
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;

private:
    void processMono(const Context* context);
    void processStereo(const Context* context);
    void processCrossfade(const Context* context);
    /// The stereo function with the fade of the side (−1 side A, +1 side B, 0 no fade).
    void mix(const Context* context, bool stereo, float side);

    AudioInport mAudio;
    AudioInport mVolume;
    AudioInport mPan;
    DiscreteParameterInport mCrossfadeMode;
    AudioOutport mOutput;
    bool mStereoInput;
    /// The last mode read; a stream without events keeps it.
    std::int32_t mMode = CROSSFADE_AB;
};

} // namespace engine
