// engine/node/ProcessSettings.h — the settings that engine code reads without the engine-configuration document:
// the configuration's setters publish them on its document thread, and recorders, the metronome, the note
// sequencing, the plug-in host launch, the audio watchdog and the time-stretch workers read them on their own
// threads. Each is one atomic read and written whole with relaxed order: a reader sees the old value or the new
// one and needs no ordering with anything else, and no reader ever waits. Below every model module and domain, so
// that each of them may read what it needs.
#pragma once

#include <atomic>
#include <cstdint>

namespace kst::core {

/// The engine configuration's published switches and values. Written only by the configuration's setters.
/// Thread-safe: yes. Realtime-safe: yes (lock-free loads).
struct ProcessSettings {
    /// Frames by which a recording is shifted; read by the track recorders when a recording starts.
    static inline std::atomic<std::int32_t> recordingCorrectionOffset{0};
    /// Read by the metronome.
    static inline std::atomic<bool> alwaysPlayMetronomeDuringPreRoll{false};
    /// Read by the project document's object manager before its invariant checks.
    static inline std::atomic<bool> shouldCheckDocumentInvariants{false};
    /// Read when a plug-in host process is started: the debug word of its command line.
    static inline std::atomic<bool> shouldTraceInPluginHost{false};
    static inline std::atomic<bool> shouldDebugPluginHost{false};
    /// Read by the clip sequencers.
    static inline std::atomic<bool> playPartialNotes{false};
    /// Milliseconds without a device callback after which the audio watchdog reports a hung audio thread.
    static inline std::atomic<std::int32_t> audioDeviceNotRespondingTimeoutMs{5000};
    /// How an absolute hardware control takes over a parameter it disagrees with, by the number of the MIDI
    /// preferences' mode: 0 at once, 1 once it catches the parameter, 3 by scaling. Read by the absolute
    /// hardware-control mappings on the audio thread; "catch" until a document says otherwise.
    static inline std::atomic<std::int32_t> controllerTakeOverMode{1};
};

/// The time-stretch workers' tuning, one set per process. Written only by the time-stretch settings' setters of
/// the engine configuration, read by the workers while they run (a worker may see a new value at any point).
/// Thread-safe: yes. Realtime-safe: yes (lock-free loads).
struct TimeStretchSettings {
    /// Milliseconds; read by the Zelsola worker.
    static inline std::atomic<double> onsetExtension{30.0};
    /// Milliseconds; read by the Zelsola worker.
    static inline std::atomic<double> fadeLength{7.0};
    /// -1: every sub-band contributes; otherwise the index of the only sub-band let through.
    static inline std::atomic<std::int32_t> soloSubband{-1};
    /// Read when a worker is created.
    static inline std::atomic<double> filterLengthFactor{1.0};
    static inline std::atomic<bool> amplifierEnabled{true};
    /// Read when a worker is created and while one kind of worker processes. Starts below the document's
    /// default (80): the workers keep this value until the front end changes the attribute.
    static inline std::atomic<std::int32_t> minimumFadeTime{50};
};

/// Writes a setting for its readers; only the setters of the document that owns the setting call it.
template <typename Value>
void publishSetting(std::atomic<Value>& setting, Value value) noexcept
{
    // Relaxed: every reader loads it relaxed and needs no ordering with anything else.
    setting.store(value, std::memory_order_relaxed);
}

static_assert(std::atomic<double>::is_always_lock_free && std::atomic<std::int32_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the audio and worker threads read the settings without locks");

} // namespace kst::core
