// engine/node/TrackNodeLink.h — what a value node asks of the node of the track it lies in: the track's recorder
// of automation writes, which lives above the value nodes. A value node reports to it the changes the user makes
// while automation may be written: a value set, an adjustment finished, the manual override cleared.
//
// Audio thread.
#pragma once

#include <cstdint>

namespace kst::core {

class ValueAtomNode;

class AutomationRecorder {
public:
    /// The kinds of automation-write events a value node reports.
    enum EventKind : std::int32_t {
        /// The value changed while no lane controls it.
        VALUE_CHANGED = 0,
        /// The value changed while the absolute lane controls it.
        VALUE_CHANGED_UNDER_LANE = 1,
        /// The user finished adjusting the value.
        FINISHED_ADJUSTING = 3,
        /// The manual override was cleared.
        OVERRIDE_CLEARED = 4,
    };

    /// Appends one event for the block at the in-block time (frames × 256), with the new and the previous
    /// normalized values. Never allocates.
    virtual void addAutomationEvent(ValueAtomNode& node, std::int32_t time, std::int32_t kind, double newValue,
                                    double previousValue) noexcept = 0;

protected:
    ~AutomationRecorder() = default;
};

class TrackNodeLink {
public:
    /// The track's recorder; null while the track records nothing.
    virtual AutomationRecorder* getAutomationRecorder() noexcept = 0;
    /// Whether the track's MIDI recording is active, which keeps MIDI parameter values from sending what they
    /// play while they are recorded; false for a track that records no MIDI.
    virtual bool isMidiRecordingActive() noexcept { return false; }
    /// The track's transport states that hosted plug-ins see: armed for recording, monitoring its input.
    virtual bool isRecordArmed() noexcept { return false; }
    virtual bool isMonitoring() noexcept { return false; }

protected:
    ~TrackNodeLink() = default;
};

} // namespace kst::core
