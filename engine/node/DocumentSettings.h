// engine/node/DocumentSettings.h — the settings of the connected project that engine code reads without the
// project document at hand: the document root publishes them on its document thread whenever the front end sets
// them and once it has been read; the sample writer thread, the hardware audio source nodes, the track
// sequencer, the value atoms and the plug-in parameter atoms read them. One of each for the whole process: the
// last document to write one wins, and a document's destruction leaves them as they are.
#pragma once

#include "engine/graph/LaunchPoint.h"

#include "base/core/String.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

namespace kst::core {

/// A counted text that one thread replaces while others copy it. The copy takes a reference under a short lock,
/// so that a reader never takes one to a text whose last reference the writer is releasing.
/// Thread-safe: yes. Realtime-safe: no (a lock, and releasing the old text may free it).
class SharedText {
public:
    base::core::String load() const
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        return mText;
    }

    void store(base::core::String text)
    {
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            std::swap(mText, text);
        }
        // text, now the old one, is released outside the lock.
    }

private:
    mutable std::mutex mMutex;
    base::core::String mText;
};

/// Where recordings go: the project's directory. Empty until a document sets it.
inline SharedText gCurrentProjectDirPath;

// Scalars, each written whole with relaxed order (publishSetting) and loaded relaxed: a reader sees the old value
// or the new one and needs no ordering with anything else.

/// Read by the hardware audio source nodes when they place recorded input; true until a document says otherwise.
inline std::atomic<bool> gCompensateLatencyForAudioRecording{true};
/// The number of the launcher's post-recording action ("off" 0 ... "play_random" 6); read by the track
/// sequencer on the audio thread when a launcher recording ends.
inline std::atomic<std::int32_t> gClipLauncherPostRecordingAction{0};
/// Beats after which that action follows; 0.0 (not the attribute's default) until a document sets it.
inline std::atomic<double> gClipLauncherPostRecordingActionTime{0.0};
/// Whether the front end is assigning a preset; the value atoms send it with each value from the front end.
inline std::atomic<bool> gIsAssigningPreset{false};
/// Whether the front end is assigning a plug-in preset; read by the plug-in parameter atoms.
inline std::atomic<bool> gIsAssigningPluginPreset{false};
/// The number of the project's launch quantization; written by the document node and read by the transport and
/// the track sequencers, on the audio thread once the node runs ("bar", 5, until a document node is built). Never
/// "default" (0), which stands for this value itself.
inline std::atomic<std::int32_t> gLaunchQuantization{5};

/// Stores the project's launch quantization, unless it is "default", which would leave quantised launches
/// nothing to resolve to: the value before stays.
inline void storeLaunchQuantization(std::int32_t quantization) noexcept
{
    if (quantization != engine::LaunchQuantization::DEFAULT) {
        gLaunchQuantization.store(quantization, std::memory_order_relaxed);
    }
}

/// Whether a launch under quantization may happen at tick, "default" (0) meaning the project's launch
/// quantization. Audio thread.
inline bool isLaunchPoint(const engine::TransportTick& tick, std::int32_t quantization) noexcept
{
    return engine::isLaunchPoint(tick, quantization, gLaunchQuantization.load(std::memory_order_relaxed));
}

} // namespace kst::core
