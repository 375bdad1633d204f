// engine/graph/OfflineRenderingTask.h — one output of an offline render: which outport to render, how late that
// outport's audio arrives, and where the rendered frames go (usually an audio file). The engine opens every
// task's output, writes the frames of the render into it and closes it, all on the rendering thread.
#pragma once

#include "base/core/Object.h"

#include <cstdint>

namespace engine {

class Outport;

/// What an offline output is opened with.
struct OfflineOutputFormat {
    std::int64_t reserved = 0;
    std::int32_t sampleFormat = 0;
    std::int32_t channelCount = 2;
    /// Hz, rounded toward zero.
    std::int32_t sampleRate = 0;
};

class OfflineRenderingTask : private base::core::NonCopyable, private base::core::NonMovable {
public:
    virtual ~OfflineRenderingTask() = default;

    /// The outport whose audio the task renders; it must stay connected for the whole render. Null renders
    /// silence.
    virtual const Outport* getOutport() const = 0;
    /// Frames by which the outport's audio lags the render's timeline.
    virtual std::int32_t getOutputLatency() const = 0;
    virtual void openOutput(const OfflineOutputFormat& format) = 0;
    /// Interleaved stereo frames. May throw IOException.
    virtual void writeOutput(const float* frames, std::uint32_t frameCount) = 0;
    /// isLast: this is the last task of the render to be closed.
    virtual void closeOutput(bool isLast) = 0;

protected:
    OfflineRenderingTask() = default;
};

} // namespace engine
