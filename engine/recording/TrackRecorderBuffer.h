// engine/recording/TrackRecorderBuffer.h — what a track recorder has been told by its node and not yet sent to
// the front end, kept for one recording from its first start to its last stop: the undoable step it opens, the
// arrangement range to clear, the recorded clip's latest end, the launcher clip's latest length and end time on
// the arrangement, and the warp markers of the audio file being written. The document's client flushes it before
// each request it forms, and the recorder flushes it before each operation that must follow what it holds, so
// the front end gets everything in the order the recording made it, each pending value once with its latest
// value.
//
// Document thread only, like the recorder and the client.
#pragma once

#include "engine/recording/AutomationBeingRecorded.h"
#include "engine/recording/RecordingModeBuffer.h"

#include "orrery/client/CustomBuffer.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kst::core {

class TrackRecorder;

class TrackRecorderBuffer final : public orrery::client::CustomBuffer {
public:
    /// Added to client here; recorder must outlive the buffer.
    TrackRecorderBuffer(orrery::client::Client& client, TrackRecorder& recorder);

    /// Sends what is pending, in order: the new warp markers, the range clear, the launcher clip's end time on the
    /// arrangement, the arrangement's notes, the launcher's notes and clip automations, the track automations,
    /// the track's and then the launcher clip's automation from MIDI, the clip's extension, the launcher clip's
    /// length.
    void flush() override;
    /// The launcher's notes and clip automations alone.
    void flushLauncherMode();

    AutomationsBeingRecorded& getTrackAutomations() noexcept { return mTrackAutomations; }
    AutomationsBeingRecorded& getClipAutomations() noexcept { return mClipAutomations; }
    /// Lets go, unsent, of what is recorded of the parameters that are object or lie below it.
    void dropAutomationsOf(const orrery::core::ModelObject& object);
    void addTrackAutomationFromMidi(double beats, std::int32_t midiData);
    void addLauncherClipAutomationFromMidi(double beats, std::int32_t midiData);

    /// The notes of mode; null for a value that is neither "arrangement" nor "launcher".
    RecordingModeBuffer* findModeBuffer(const void* mode) noexcept;

    /// Raises the count of open recording activities; true when it was 0, the start of an undoable step.
    bool raiseDepth() noexcept { return mDepth++ == 0; }
    /// Lowers it; true when it reaches 0, the end of the step. A stop without its start changes nothing.
    bool lowerDepth() noexcept { return mDepth > 0 && --mDepth == 0; }

    /// A range that begins where the pending one ends extends it; any other becomes the pending range, and the
    /// one it replaces is answered, to go out at once.
    std::optional<std::pair<double, double>> clearRange(double start, double end);
    /// Keeps end as the clip's pending extension when it lies beyond the last one.
    void extendClip(double end) noexcept;
    /// A new clip, or none: the next extension is taken whatever its end.
    void resetClipExtension() noexcept;
    void setLauncherClipDuration(double duration) noexcept;
    void resetLauncherClipDuration() noexcept { mDurationPending = false; }

    /// A launcher clip starts, or stops, being recorded onto the arrangement.
    void setLauncherClipOnArrangement(bool recorded) noexcept;
    /// Its latest end time, sent with the next flush; nothing without such a clip.
    void setLauncherClipEndTime(double end) noexcept;

    /// A new audio file: its markers start again from (0 beats, 0 seconds), sent with the next flush.
    void startAudioFile();
    /// Kept when both beats and seconds lie beyond the last marker.
    void addWarpMarker(double beats, double seconds);

private:
    void flushWarpMarkers();

    TrackRecorder& mRecorder;
    RecordingModeBuffer mArrangement;
    RecordingModeBuffer mLauncher;
    AutomationsBeingRecorded mClipAutomations{AutomationBeingRecorded::Target::LAUNCHER_CLIP};
    AutomationsBeingRecorded mTrackAutomations{AutomationBeingRecorded::Target::TRACK};
    std::vector<std::pair<double, std::int32_t>> mTrackAutomationFromMidi;
    std::vector<std::pair<double, std::int32_t>> mLauncherClipAutomationFromMidi;
    std::int32_t mDepth = 0;
    bool mRangePending = false;
    double mRangeStart = 0.0;
    double mRangeEnd = 0.0;
    bool mExtensionPending = false;
    double mExtensionEnd = 0.0;
    bool mDurationPending = false;
    double mDuration = 0.0;
    bool mLauncherClipOnArrangement = false;
    bool mLauncherClipEndTimeSent = true;
    double mLauncherClipEndTime = 0.0;
    /// The last one already sent stays as the reference for the next.
    std::vector<std::pair<double, double>> mWarpMarkers;
    bool mFirstWarpMarkerUnsent = true;
};

} // namespace kst::core
