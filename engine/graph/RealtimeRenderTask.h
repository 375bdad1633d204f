// engine/graph/RealtimeRenderTask.h — a bounce that records the graph's output while it runs in real time. The
// engine calls it after the root node in every chunk of the bounce, on the audio thread, until it reports
// that the bounce is complete.
#pragma once

#include "engine/graph/Context.h"

namespace engine {

class RealtimeRenderTask {
public:
    virtual ~RealtimeRenderTask() = default;

    /// Takes the chunk just processed; false when the bounce is complete. Audio thread only.
    virtual bool processChunk(const Context& context) = 0;

    /// Whether the bounce has begun (its first chunk started the transport). Audio thread only.
    bool isRunning() const noexcept { return mRunning; }
    void setRunning() noexcept { mRunning = true; }

private:
    bool mRunning = false;
};

} // namespace engine
