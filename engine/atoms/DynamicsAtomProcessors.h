// engine/atoms/DynamicsAtomProcessors.h — the processors of the dynamics atoms: the transfer-function family (the
// dynamics gain computer's two-threshold soft-knee curve, which also keeps the range of its input level for the
// front end; the abstract members' empty functions; the gate gain computer, which never runs), the gain
// detector (a level follower with attack and release, peak or mean square) and the feedback compressor (a gain
// derived from the signal times its own gain, smoothed, applied squared).
//
// Built on the document thread, where every scratch buffer is made for the layout's block (block size << the
// oversampling shift); processes, stops and hears connections on the audio thread without locks or allocation.
// The gain computer writes its range into the helper's shared-memory slot with plain stores, as every analysis
// publisher does.
#pragma once

#include "engine/atoms/DynamicPortsAtomProcessor.h"

#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace engine {
class AudioBuffer;
struct Context;
} // namespace engine

namespace kst::common_atoms {

class TransferFunctionAtomAtomNode;

/// The abstract transfer-function atoms' processor: its ports are the description's, its function does nothing,
/// so its outports keep the constant 0 of a new buffer.
class TransferFunctionAtomProcessor : public core::DynamicPortsAtomProcessor {
public:
    explicit TransferFunctionAtomProcessor(const engine::ProcessorPortLayout& layout);

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void processNothing(const engine::Context* context);
};

/// The abstract gain computers' processor: as the transfer function's.
class GainComputerAtomProcessor final : public TransferFunctionAtomProcessor {
public:
    using TransferFunctionAtomProcessor::TransferFunctionAtomProcessor;
};

/// The gate gain computer has no processing of its own: the base's choice, none, so its outports stay 0.
class GateGainComputerAtomProcessor final : public core::DynamicPortsAtomProcessor {
public:
    explicit GateGainComputerAtomProcessor(const engine::ProcessorPortLayout& layout);
};

/// Inport 0 the level x in decibels; 1, 2, 3 the lower threshold, slope and knee half-width; 4, 5, 6 the upper
/// ones (all audio, channel 0 read per frame or constant); outport 0 the linear gain 10^(g / 20) with
/// g = S_lo × K(T_lo − x, W_lo) − S_hi × K(x − T_hi, W_hi) (GainComputerKernels.h). While the helper publishes,
/// the levels of every block are folded into a running {minimum, maximum}, written into the helper's slot in
/// a display-tick block and started again; stop writes {0, 0}. An unconnected inport reads as a constant 0.
class DynamicsGainComputerAtomProcessor final : public core::DynamicPortsAtomProcessor {
public:
    static constexpr std::uint32_t LEVEL_INPORT = 0;
    static constexpr std::uint32_t INPORTS = 7;
    static constexpr float RANGE_START_MIN = 1e6f;
    static constexpr float RANGE_START_MAX = -1e6f;

    explicit DynamicsGainComputerAtomProcessor(const engine::ProcessorPortLayout& layout);

    /// The base's, then keeps the owner as the node whose helper it publishes to (none for another owner).
    void setOwner(engine::Processable* owner) override;
    void stop() override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);

    /// The running {minimum, maximum} since the last publication.
    float getRunningMin() const noexcept { return mRunningMin; }
    float getRunningMax() const noexcept { return mRunningMax; }

private:
    TransferFunctionAtomAtomNode* mNode = nullptr;
    float mRunningMin = RANGE_START_MIN;
    float mRunningMax = RANGE_START_MAX;
};

/// Inport 0 the signal (1 or 2 channels), 1 the attack and 2 the release time in seconds (channel 0 per frame),
/// 3 the mode (an int value stream: 1 mean square, anything else peak, its last record per block); outport 0
/// the level H, per frame H = c × H + (1 − c) × v with v = |x| or max(|L|, |R|) (peak), x² or (L² + R²) / 2
/// (mean square), c = e^(−1 / (rate × time)) of the attack while v > H, else of the release; written as
/// max(H, 1e−15), halved in mean-square mode. An unconnected input, or one of another channel count, runs
/// nothing and outputs the constant 0. Stop clears H.
class GainDetectorAtomProcessor final : public core::DynamicPortsAtomProcessor {
public:
    static constexpr std::uint32_t SIGNAL_INPORT = 0;
    static constexpr std::uint32_t ATTACK_INPORT = 1;
    static constexpr std::uint32_t RELEASE_INPORT = 2;
    static constexpr std::uint32_t MODE_INPORT = 3;
    static constexpr std::int32_t MEAN_SQUARE_MODE = 1;

    /// Throws std::bad_alloc, and base::core::RuntimeException for a layout code that makes no port.
    explicit GainDetectorAtomProcessor(const engine::ProcessorPortLayout& layout);

    /// The base's readiness, then the function chosen again for the input's connection and channels.
    void onInportConnected(std::uint32_t index) override;
    void onInportDisconnected(std::uint32_t index) override;
    void stop() override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void processMono(const engine::Context* context);
    void processStereo(const engine::Context* context);

    float getLevel() const noexcept { return mLevel; }

private:
    struct FreeScratch {
        void operator()(engine::AudioBuffer* buffer) const noexcept { std::free(buffer); }
    };
    using Scratch = std::unique_ptr<engine::AudioBuffer, FreeScratch>;

    template <bool STEREO>
    void process(const engine::Context* context);
    /// The coefficients e^(−1 / (rate × time)) of a time inport's channel 0 for frames frames into scratch;
    /// answers their stride (0 for a constant time).
    std::uint32_t coefficients(std::uint32_t inport, engine::AudioBuffer& scratch, std::uint32_t frames,
                               float rate) noexcept;

    Scratch mAttack;
    Scratch mRelease;
    float mLevel = 0.0f;
};

/// Inport 0 the signal, 1 the threshold (linear), 2 the amount (0 … 1), 3 and 4 not read, 5 the attack and 6 the
/// release time in seconds (their first frame per block); outport 0 the compressed signal, outport 1 the gain.
/// Per frame: outport 1 = t; e = t × |x| (mono) or t × (|L| + |R|) / 2; g = k × h / max(e, h, 1e−30) + 1 − k;
/// t = c × t + (1 − c) × g with c the attack coefficient 0.1^(1 / (rate × time)) while t > g, else the release
/// one; outport 0 = x × t². Mono when outport 0 has one channel, else the first two channels of each frame; a mono
/// signal feeds both channels.
class FeedbackCompressorAtomProcessor final : public engine::FixedPortsProcessor<FeedbackCompressorAtomProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 7;
    static constexpr std::uint32_t OUTPORT_COUNT = 2;
    static constexpr std::uint32_t SIGNAL_INPORT = 0;
    static constexpr std::uint32_t THRESHOLD_INPORT = 1;
    static constexpr std::uint32_t AMOUNT_INPORT = 2;
    static constexpr std::uint32_t ATTACK_INPORT = 5;
    static constexpr std::uint32_t RELEASE_INPORT = 6;
    /// The divisor's floor: a threshold of 0 over silence gives a target of 1 − k, never 0 / 0.
    static constexpr float DIVISOR_FLOOR = 1e-30f;

    /// Throws std::bad_alloc.
    explicit FeedbackCompressorAtomProcessor(const engine::ProcessorPortLayout& layout);

    engine::Inport* getInport(std::uint32_t index) override;
    engine::Outport* getOutport(std::uint32_t index) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void processMono(const engine::Context* context);
    void processStereo(const engine::Context* context);

    float getGain() const noexcept { return mGain; }

private:
    template <bool STEREO>
    void process(const engine::Context* context);

    engine::AudioInport mInputs[INPORT_COUNT];
    engine::AudioOutport mOutputs[OUTPORT_COUNT];
    float mGain = 1.0f;
};

} // namespace kst::common_atoms
