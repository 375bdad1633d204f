// engine/graph/AudioBlockSignals.h — the two process-wide semaphores by which threads pace themselves to audio
// blocks: the MIDI sender's wake-up and the MIDI provider's. The engine signals both after every chunk of a device
// callback; while no project engine is attached to a device, the engine configuration's tick signals them instead,
// so that those threads keep moving without audio.
#pragma once

#include "base/core/Semaphore.h"

#include <atomic>

namespace engine {

/// Thread-safe: yes. Realtime-safe: yes (signalling never blocks).
struct AudioBlockSignals {
    static base::core::Semaphore& midiSenderWake();
    static base::core::Semaphore& midiProviderWake();
    /// The sender's, then the provider's.
    static void signalBoth();

    /// Set while a project engine is attached to an audio device; written by the project engine, read by the
    /// engine configuration's tick. Relaxed: the tick only decides whether to signal, and a late view costs one
    /// signal more or less.
    static inline std::atomic<bool> projectEngineAttached{false};
};

} // namespace engine
