// engine/sampling/ComplexTimeStretchWorker.h — the worker of "stretch_complex": one read head at the pitch ratio
// that drifts from the tempo's ideal position and, once the drift reaches a threshold, jumps to the mirror
// position on the other side with a raised-cosine crossfade. The source is read as an analytic signal (the left
// channel plus j times its Hilbert transform, kept by the reader beside the source ring), so that a jump can be
// turned to line up in phase with the head it replaces; the output is the real part, on both channels. Tuned by
// the process-wide "uhd_fade_time" and "uhd_enable_amplifier". Built by the factory; used by the engine's tasks
// only; process allocates nothing and takes no lock.
#pragma once

#include "engine/sampling/BufferingTimeStretchReader.h"
#include "engine/sampling/TimeStretchWorker.h"

#include <complex>
#include <cstdint>

namespace kst::core {

/// A 65536-frame buffering reader that also holds the Hilbert transform of every buffered left frame: a 513-tap
/// quadrature filter (centred on tap 257) runs over each block as it arrives.
class ComplexTimeStretchReader final : public BufferingTimeStretchReader<65536> {
public:
    static constexpr std::int32_t TAPS = 513;
    static constexpr std::int32_t CENTRE = 257;

    ComplexTimeStretchReader() noexcept;

    void onBlockBuffered(std::int64_t firstFrame, std::int32_t frames) override;
    /// The Hilbert transform of the left channel at a 32.32 position, interpolated as readInterpolated reads the
    /// channel; 0 when the frames cannot be pulled.
    float readQuadrature(TimeStretchReader& source, std::int64_t position);

    /// Tap i of the filter: 2 / (π n) times the window for odd n = i − 257, 0 for even n.
    static float tap(std::int32_t i) noexcept;
    /// The filter output stored for source frame n (the transform of frame n − 257); 0 before the start.
    float quadratureFrame(std::int64_t n) const noexcept { return n < 0 ? 0.0f : mQuadratureRing[n & 65535]; }

private:
    static constexpr std::int32_t HISTORY = TAPS - 1;

    alignas(32) float mQuadratureRing[65536] = {};
    /// The last 512 left frames filtered, then room for one block: the delay line laid out flat, never cleared.
    alignas(32) float mHistory[HISTORY + BLOCK] = {};
};

class ComplexTimeStretchWorker final : public TimeStretchWorker {
public:
    static constexpr std::int32_t MAX_FRAMES = 1024;
    /// Frame pairs of the analytic signal correlated to align a jump's phase.
    static constexpr std::int32_t ALIGNMENT_PAIRS = 101;

    /// grainSize 0, 1, 2 splices after 10, 13.3 or 20 ms of drift; any other value at every chance.
    ComplexTimeStretchWorker(std::int32_t channels, std::int32_t sourceRate, std::int32_t engineRate,
                             std::int32_t grainSize) noexcept;

    void reset() override;
    void process(TimeStretchReader& reader, TimeStretchOutput& output, std::int32_t frames, std::int64_t sourceStep,
                 std::int64_t beatsPerFrame, float pitchRatio, float formant) override;

    std::int64_t getSpliceThreshold() const noexcept { return mSpliceThreshold; }
    std::int64_t getReadPosition() const noexcept { return mReadPosition; }
    std::int32_t getFadeRemaining() const noexcept { return mFadeRemaining; }
    std::complex<float> getRotation() const noexcept { return mRotation; }
    /// Jumps since construction.
    std::int64_t getJumpCount() const noexcept { return mJumps; }
    ComplexTimeStretchReader& getReader() noexcept { return mReader; }

private:
    std::complex<float> analyticAt(TimeStretchReader& reader, std::int64_t position);
    /// The unit factor that turns the head landing at newFrame into phase with the one leaving oldFrame, or 1
    /// when their correlation is too weak to tell.
    std::complex<float> alignment(TimeStretchReader& reader, std::int64_t newFrame, std::int64_t oldFrame);

    ComplexTimeStretchReader mReader;
    std::int64_t mReadPosition = 0;
    std::int64_t mFadePosition = 0;
    std::int64_t mIdealPosition = 0;
    std::int64_t mSpliceThreshold = 0;
    std::int32_t mFadeRemaining = 0;
    std::complex<float> mRotation{1.0f, 0.0f};
    std::complex<float> mFadeRotation{1.0f, 0.0f};
    std::int64_t mJumps = 0;
};

} // namespace kst::core
