// engine/processors/MultimodeFilterProcessor.h — the four-pole ladder filter whose response is a mix of its
// five taps: the driven input stage and the outputs of its four one-pole stages. Low-, band- and high-pass and
// the other modes differ only in the five mix gains, which arrive on inports like the cutoff and resonance, so
// every mode can be modulated per frame. One kernel per channel count (1, 2, 4 or 8); the state of each channel
// persists from construction on.
//
// Inports: 0 the signal; 1 the cutoff as a pitch in semitones; 2 the resonance; 3 to 7 the mix gains m0 (the
// driven input) to m4 (the fourth stage), applied to every channel alike. All but the signal have one channel,
// per frame or constant. An unconnected inport, and one of the wrong channel count, reads as silence. Outport
// 0: the filtered signal. Built from a port layout off the audio thread; runs on the audio thread without
// locks or allocation.
#pragma once

#include "engine/processors/LadderFilterProcessor.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/VectorKernels.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace engine {

class alignas(64) MultimodeFilterProcessor final : public LadderFilterProcessor {
public:
    static constexpr std::uint32_t INPORT_COUNT = 8;
    static constexpr std::uint32_t SIGNAL_INPORT = 0;
    static constexpr std::uint32_t PITCH_INPORT = 1;
    static constexpr std::uint32_t RESONANCE_INPORT = 2;
    /// Inports of m0 to m4 follow on from here.
    static constexpr std::uint32_t FIRST_MIX_INPORT = 3;
    static constexpr std::uint32_t MIX_GAINS = 5;

    /// The output has the block of the layout's shift and the channel count of the first outport code (1, 2, 4
    /// or 8 for the audio codes; 0 otherwise), no buffer while there is no engine. Throws std::bad_alloc, and
    /// base::core::RuntimeException for a shift out of range.
    explicit MultimodeFilterProcessor(const ProcessorPortLayout& layout);

    Inport* getInport(std::uint32_t index) override;
    Outport* getOutport(std::uint32_t index) override;
    std::uint32_t getNumInports() const override { return INPORT_COUNT; }
    std::uint32_t getNumOutports() const override { return 1; }
    /// The kernel for the output's channel count; any count but 1, 2, 4 and 8 ends the process
    /// ("Unreachable").
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;

    /// 1, 2, 4 or 8 from the layout's first inport code, 0 for any other code.
    std::int32_t getChannelCount() const noexcept { return mChannels; }

private:
    struct FreeBuffer {
        void operator()(AudioBuffer* buffer) const noexcept { std::free(buffer); }
    };
    using BufferPtr = std::unique_ptr<AudioBuffer, FreeBuffer>;

    template <std::uint32_t CHANNELS>
    void process(const Context* context);
    /// The inport's buffer when it has the channel count, else a silent one of that count.
    const AudioBuffer& readable(const AudioInport& inport, std::uint32_t channels) const noexcept;

    /// s1, s2, s3, s4 and p4, a row of LADDER_STATE_ROW floats each.
    alignas(32) float mState[5 * LADDER_STATE_ROW] = {};
    std::int32_t mChannels;
    AudioInport mInports[INPORT_COUNT];
    AudioOutport mOutput;
    /// The coefficient step's results, one block each.
    BufferPtr mG;
    BufferPtr mK;
    BufferPtr mA;
};

} // namespace engine
