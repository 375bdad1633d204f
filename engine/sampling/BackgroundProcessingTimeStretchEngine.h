// engine/sampling/BackgroundProcessingTimeStretchEngine.h — the engine behind an audio player: where in which
// sample it reads, at what speed and in which direction, the expression and integer parameters a clip's events
// give it, and how long its output lags its input. For now it reads the sample straight at the given speed (no
// stretching, no worker thread); the lag is kept as output held back: silence for the delay after a start, and
// the delay's worth of audio still given out after a stop, so that the lane's gain, delayed by the same amount,
// meets the audio it was meant for. Owned by its player; audio thread only.
#pragma once

#include <cstdint>

namespace engine {
struct Context;
class SampleMediaItem;
} // namespace engine

namespace kst::core {

class BackgroundProcessingTimeStretchEngine {
public:
    /// The frames of one processing block, the unit of the delay in blocks.
    static constexpr std::int32_t BLOCK_FRAMES = 512;
    /// Expression kinds with a parameter, in the order of the value and slope arrays.
    static constexpr std::int32_t PARAMETER_KINDS[] = {2, 3, 4, 10, 12};
    static constexpr std::int32_t PARAMETER_COUNT = 5;

    /// The index of kind in the parameter arrays; -1 for a kind without a parameter.
    static constexpr std::int32_t parameterIndex(std::int32_t kind) noexcept
    {
        for (std::int32_t index = 0; index < PARAMETER_COUNT; ++index) {
            if (PARAMETER_KINDS[index] == kind) {
                return index;
            }
        }
        return -1;
    }

    /// Starts running: nothing comes out for the delay, then the sample from the start frame on (or from the read
    /// position while the hold flag is set).
    void start() noexcept;
    /// Stops reading new input; the delay's worth of output still comes.
    void stop(const engine::Context& context) noexcept;
    bool isRunning() const noexcept { return mRunning; }
    /// Frames of output still to come after a stop.
    std::int32_t getHeldOutput() const noexcept { return mHeldOutput; }

    void setDelay(std::int32_t samples) noexcept;
    std::int32_t getDelaySamples() const noexcept { return mDelaySamples; }
    std::int32_t getDelayBlocks() const noexcept { return mDelayBlocks; }

    /// The sample to read (must stay loaded while the engine runs), its frames per second of position (the
    /// frames-per-unit ratio) and its length in frames.
    void setSample(engine::SampleMediaItem* sample, double framesPerUnit, std::int64_t length) noexcept;
    engine::SampleMediaItem* getSample() const noexcept { return mSample; }
    double getFramesPerUnit() const noexcept { return mFramesPerUnit; }
    std::int64_t getSampleLength() const noexcept { return mSampleLength; }

    bool reverse = false;
    /// The file frame at which a start begins; reversed, the frame after the first one played.
    double startFrame = 0.0;
    /// Frames of the file per second of output.
    double speed = 0.0;
    /// The file frame read next, twice as the stretcher keeps it (its input and its output side); left alone by
    /// a position change while the hold flag is set.
    double readPosition[2] = {0.0, 0.0};
    bool hold = false;
    std::int64_t auxiliary = 0;
    float parameterValues[PARAMETER_COUNT] = {};
    float parameterSlopes[PARAMETER_COUNT] = {};
    std::int32_t integerParameter = 0;

    /// Moves the read position unless the hold flag is set.
    void setReadPosition(double frame) noexcept;
    /// The frames still silent after a start, before the sample comes out.
    std::int32_t getStartLag() const noexcept { return mStartLag; }
    /// Counts one output frame: the start lag down first, then, after a stop, the held output. Whether the frame
    /// carries sample data.
    bool advanceFrame() noexcept;

private:
    engine::SampleMediaItem* mSample = nullptr;
    double mFramesPerUnit = 0.0;
    std::int64_t mSampleLength = 0;
    bool mRunning = false;
    std::int32_t mHeldOutput = 0;
    std::int32_t mStartLag = 0;
    std::int32_t mDelaySamples = 0;
    std::int32_t mDelayBlocks = 0;
};

} // namespace kst::core
