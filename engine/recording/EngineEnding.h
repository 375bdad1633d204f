// engine/recording/EngineEnding.h — the process-wide mark that the engine's front end has gone or that the process
// is about to end. Work done only for the front end looks at it between steps and stops: an offline render, which
// holds the document thread that the ending itself needs, ends at its next block, and a send on a streamed-data
// connection that the receiver no longer drains is broken off.
#pragma once

#include "base/core/Object.h"

#include <chrono>

namespace kst::core {

class EngineEnding {
public:
    /// Marks the ending, for good, and shuts down both directions of every watched stream, so that a send
    /// blocked on one returns with an error. Thread-safe: yes, and any number of times.
    static void begin() noexcept;
    /// Thread-safe: yes. Realtime-safe: yes.
    static bool hasBegun() noexcept;
    /// From now on a lost front-end connection (connectionLost) begins the ending. The engine process, which
    /// ends with its front end, sets it at start; code run inside other processes (tests) does not.
    static void endWithLostConnections() noexcept;
    /// A client's connection to the front end broke: begins the ending when endWithLostConnections was set.
    /// Thread-safe: yes.
    static void connectionLost() noexcept;

    /// Marks a render (offline or real time) in progress while it lives, for waitForRenders.
    class RenderScope : private base::core::NonCopyable, private base::core::NonMovable {
    public:
        RenderScope() noexcept;
        ~RenderScope();
    };
    /// Waits until no render is in progress, at most for limit; true when none is. Once the ending has begun a
    /// render ends at its next block and finishes its files, so the process can wait for that before it goes.
    /// Thread-safe: yes, though never on the thread of a render.
    static bool waitForRenders(std::chrono::milliseconds limit) noexcept;

    /// Watches a socket descriptor while it lives: the ending breaks its blocked sends. Watched once the ending
    /// has begun, the descriptor is shut down at once. The descriptor must stay open until the watch goes.
    class StreamWatch : private base::core::NonCopyable, private base::core::NonMovable {
    public:
        explicit StreamWatch(int descriptor);
        ~StreamWatch();

    private:
        const int mDescriptor;
    };
};

} // namespace kst::core
