// engine/atoms/FftAtomProcessors.h — one voice of the short-time spectral path. The forward processor cuts
// its audio input (channel 0, read at the buffer's stride) into windowed frames of N = 2^order samples that
// overlap by keep samples and emits a SpectrumEvent per frame, each pointing at a spectrum of its own in a ring
// sized for the most frames a block can complete. The inverse processor transforms the spectra of matching N
// back, windows them again and overlap-adds them into its audio output (the same samples in every channel).
//
// configure() runs on the document thread after construction and before the processor is installed: it
// allocates the buffers and FFT plans (std::bad_alloc on failure). An order outside the window table's 2 to 16
// gives no process function: the forward processor emits nothing, the inverse one outputs a constant 0. The
// process functions and messages run on the audio thread without allocation or locks.
#pragma once

#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>
#include <memory>

struct IppsFFTSpec_R_32f;

namespace kst::common_atoms {

/// What the records hand new processors.
struct SpectralSettings {
    std::int32_t order = -1;
    std::int32_t window = 0;
    bool squareRoot = false;
    /// The forward processor's only.
    double overlap = 0.0;
};

/// A block from ippsMalloc, released with ippsFree.
struct IppRelease {
    void operator()(void* block) const noexcept;
};

/// An FFT plan in CCS order with the forward transform divided by N, and its work buffer.
class SpectralPlan {
public:
    /// Throws std::bad_alloc.
    explicit SpectralPlan(std::int32_t order);
    void forward(const float* samples, float* bins) const noexcept;
    void inverse(const float* bins, float* samples) const noexcept;

private:
    std::unique_ptr<std::uint8_t, IppRelease> mSpecMemory;
    std::unique_ptr<std::uint8_t, IppRelease> mWork;
    IppsFFTSpec_R_32f* mSpec = nullptr;
};

class FftAtomProcessor final : public engine::FixedPortsProcessor<FftAtomProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 1;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;
    static constexpr std::uint32_t WINDOW_MESSAGE = 0;
    static constexpr std::uint32_t OVERLAP_MESSAGE = 1;
    static constexpr double MAX_OVERLAP = 0.9;

    explicit FftAtomProcessor(const engine::ProcessorPortLayout& layout);
    ~FftAtomProcessor() override;

    /// Document thread, once, before installation. Throws std::bad_alloc.
    void configure(const SpectralSettings& settings);

    engine::Inport* getInport(std::uint32_t index) override;
    engine::Outport* getOutport(std::uint32_t index) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// 0: int32 window value, bool square root (a value outside the table keeps the window); 1: double overlap.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    /// Samples one frame passes on to the next: NaN counts as 0, the overlap is clamped to 0 .. 0.9.
    static std::int32_t keepOf(double overlap, std::int32_t n) noexcept;
    /// Spectra in the ring: ⌈blockFrames / smallest hop⌉ + 1.
    static std::int32_t ringSizeOf(std::int32_t order, std::uint32_t blockFrames) noexcept;

    std::int32_t getFrameSize() const noexcept { return mN; }
    std::int32_t getKeep() const noexcept { return mKeep; }
    std::int32_t getRingSize() const noexcept { return mRingSize; }

private:
    void process(const engine::Context* context);
    void emitSpectrum(std::uint32_t position) noexcept;

    engine::AudioInport mInput;
    engine::EventOutport mOutput;
    std::uint32_t mBlockFrames;
    std::int32_t mOrder = -1;
    std::int32_t mN = 0;
    std::int32_t mKeep = 0;
    const float* mWindow = nullptr;
    std::unique_ptr<SpectralPlan> mPlan;
    std::unique_ptr<float, IppRelease> mRing;
    std::int32_t mRingSize = 0;
    std::int32_t mNextSpectrum = 0;
    std::unique_ptr<float, IppRelease> mFrame;
    std::unique_ptr<float, IppRelease> mScratch;
    std::int32_t mFill = 0;
};

class IfftAtomProcessor final : public engine::FixedPortsProcessor<IfftAtomProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 1;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;
    static constexpr std::uint32_t WINDOW_MESSAGE = 0;

    explicit IfftAtomProcessor(const engine::ProcessorPortLayout& layout);
    ~IfftAtomProcessor() override;

    /// Document thread, once, before installation. Throws std::bad_alloc.
    void configure(const SpectralSettings& settings);

    engine::Inport* getInport(std::uint32_t index) override;
    engine::Outport* getOutport(std::uint32_t index) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// 0: int32 window value, bool square root; a value outside the table keeps the window.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    std::int32_t getFrameSize() const noexcept { return mN; }

private:
    void process(const engine::Context* context);
    /// Output frames from .. to − 1 from the current frame at the read position, zeros once it is read out.
    void writeOutput(float* samples, std::int32_t channels, std::int32_t from, std::int32_t to) noexcept;

    engine::EventInport mInput;
    engine::AudioOutport mOutput;
    std::int32_t mOrder = -1;
    std::int32_t mN = 0;
    const float* mWindow = nullptr;
    std::unique_ptr<SpectralPlan> mPlan;
    /// Two frames of N floats, one after the other.
    std::unique_ptr<float, IppRelease> mFrames;
    std::int32_t mCurrent = 0;
    std::int32_t mRead = 0;
};

} // namespace kst::common_atoms
