// engine/model/engine_configuration/HardwareControllerEventRings.h — where movements of hardware controls go: the
// running project's ring, which its audio thread drains, and the engine configuration's own ring, which its tick
// reports back to the front end. The engine configuration owns one and makes it the process's while it lives;
// the hardware controls (front-end edits, document thread) and the direct MIDI input mappings (MIDI threads)
// write through it, and the project's document node hangs its ring here while it runs.
// Shared with the audio thread.
#pragma once

#include "engine/model/engine_configuration/HardwareControllerEvents.h"

#include "engine/dsp/SpinLock.h"

#include <atomic>
#include <cstdint>

namespace kst::engine_configuration {

class HardwareControllerEventRings {
public:
    HardwareControllerEventRings() = default;
    /// No longer the process's, when they were.
    ~HardwareControllerEventRings();
    HardwareControllerEventRings(const HardwareControllerEventRings&) = delete;
    HardwareControllerEventRings& operator=(const HardwareControllerEventRings&) = delete;

    /// The rings of the process's engine configuration, or null. Thread-safe: yes.
    static HardwareControllerEventRings* getCurrent() noexcept;
    /// Makes rings the process's (null: none). The rings must stay alive until replaced; a writer that fetched
    /// them just before may still be writing, so the owner replaces them only once no writer can run (the
    /// configuration lives until the process ends). Thread-safe: yes.
    static void setCurrent(HardwareControllerEventRings* rings) noexcept;

    /// A movement from the front end: into the project's ring only, none while no project runs.
    /// Thread-safe: yes (under the event lock). Realtime-safe: yes (spins only while another writer writes one
    /// record).
    void writeFromApplication(const HardwareControllerEvent& event) noexcept;
    /// A movement recognised in MIDI: into the configuration's ring, whether a project runs or not, then as
    /// writeFromApplication. Thread-safe: one MIDI writer at a time (the MIDI input lock serialises them).
    /// Realtime-safe: yes.
    void writeFromMidi(const HardwareControllerEvent& event) noexcept;

    /// The running project's ring, which its document node sets when it is refreshed and clears (null) before it
    /// goes; the ring must stay alive until cleared. Waits for a writer in progress, so that no event is written
    /// into a ring after it was cleared. Thread-safe: yes.
    void setProjectRing(HardwareControllerEventRing* ring) noexcept;
    HardwareControllerEventRing* getProjectRing() noexcept;

    /// While the project renders offline, no movement reaches either ring. Thread-safe: yes.
    void setRenderingOffline(bool offline) noexcept { mRenderingOffline.store(offline, std::memory_order_relaxed); }
    bool isRenderingOffline() const noexcept { return mRenderingOffline.load(std::memory_order_relaxed); }

    /// The ring that the configuration's tick drains.
    HardwareControllerEventRing& getConfigurationRing() noexcept { return mConfigurationRing; }

private:
    void writeToProject(const HardwareControllerEvent& event) noexcept;

    // Serialises the writers of the project's ring and every change of the ring itself.
    engine::SpinLock mEventLock;
    // Under mEventLock.
    HardwareControllerEventRing* mProjectRing = nullptr;
    // Relaxed: a switch; an event written as it flips may still land, as it would a moment earlier.
    std::atomic<bool> mRenderingOffline{false};
    HardwareControllerEventRing mConfigurationRing;
};

} // namespace kst::engine_configuration
