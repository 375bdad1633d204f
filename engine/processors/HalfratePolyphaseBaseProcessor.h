// engine/processors/HalfratePolyphaseBaseProcessor.h — the half-band resamplers that outport converters
// take for the higher quality: each halves or doubles the rate with a polyphase IIR half-band filter, two
// parallel chains of first-order allpass sections, one on the even and one on the odd samples, whose outputs
// are averaged (decimation) or interleaved (interpolation). Each runs in the context of the higher rate. A
// constant input gives the same constant and leaves the filter where it was. Mono and stereo run as one chain
// pair; 4 and 8 channels run pair by pair, each pair with its own state. Any other channel count outputs nothing.
//
// Inport 0 the signal, outport 0 the resampled signal with the channel count of the layout's outport code.
// Built off the audio thread; runs on the audio thread without locks or allocation.
#pragma once

#include "engine/dsp/VectorKernels.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace engine {

class HalfratePolyphaseBaseProcessor : public Processor {
public:
    static constexpr std::uint32_t MAX_SECTIONS = 6;

    Inport* getInport(std::uint32_t index) override { return index == 0 ? &mInport : nullptr; }
    Outport* getOutport(std::uint32_t index) override { return index == 0 ? &mOutport : nullptr; }
    std::uint32_t getNumInports() const override { return 1; }
    std::uint32_t getNumOutports() const override { return 1; }
    /// Nothing while the output has no buffer or its channel count is not 1, 2, 4 or 8.
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;

protected:
    /// The output holds the block of the layout's shift. chainA and chainB hold sectionCount coefficients
    /// each, first section first. Throws std::bad_alloc, and base::core::RuntimeException for a shift out of
    /// range.
    HalfratePolyphaseBaseProcessor(const ProcessorPortLayout& layout, const float* chainA, const float* chainB,
                                   std::uint32_t sectionCount);

    /// One stereo pair's run (or the mono run) of the block, with that pair's state.
    virtual void processPair(const HalfrateRun& run, std::uint32_t pair) noexcept = 0;

    float* sectionsOf(std::uint32_t pair) noexcept { return mSections[pair]; }
    float* previousOf(std::uint32_t pair) noexcept { return mPrevious[pair]; }
    std::uint32_t getSectionCount() const noexcept { return mSectionCount; }

private:
    static constexpr std::uint32_t MAX_PAIRS = 4;

    template <std::uint32_t CHANNELS>
    void process(const Context* context);
    /// Whether the input is at the higher rate.
    virtual bool isDecimator() const noexcept = 0;

    /// The last input frames of each pair (decimator only); lanes 2 and 3 are read.
    alignas(16) float mPrevious[MAX_PAIRS][4] = {};
    /// Per pair: y1, the coefficients and x1 of each section, four lanes each.
    alignas(16) float mSections[MAX_PAIRS][MAX_SECTIONS * HALFRATE_SECTION_FLOATS] = {};
    std::uint32_t mSectionCount;
    AudioInport mInport;
    AudioOutport mOutport;
};

/// Halves the rate: "N6engine30PolyphaseDownsamplingProcessorE".
class alignas(64) PolyphaseDownsamplingProcessor final : public HalfratePolyphaseBaseProcessor {
public:
    explicit PolyphaseDownsamplingProcessor(const ProcessorPortLayout& layout);

private:
    void processPair(const HalfrateRun& run, std::uint32_t pair) noexcept override;
    bool isDecimator() const noexcept override { return true; }
};

/// Doubles the rate: "N6engine28PolyphaseUpsamplingProcessorE".
class alignas(64) PolyphaseUpsamplingProcessor final : public HalfratePolyphaseBaseProcessor {
public:
    explicit PolyphaseUpsamplingProcessor(const ProcessorPortLayout& layout);

private:
    void processPair(const HalfrateRun& run, std::uint32_t pair) noexcept override;
    bool isDecimator() const noexcept override { return false; }
};

} // namespace engine
