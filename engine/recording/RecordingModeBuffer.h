// engine/recording/RecordingModeBuffer.h — the notes a track recorder has been told of in one recording mode (the
// arrangement or the launcher) and not yet fully sent to the front end: each note's start, its pending length,
// its expression points and its end, sent in that order, each once. Expression points keep only the first and
// the last of a run of equal values.
//
// Document thread only, like the recorder.
#pragma once

#include "base/core/Object.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace kst::core {

class RecordingMode;
class TrackRecorder;

/// (beats, value) pairs in the order they came.
using RecordedPoints = std::vector<std::pair<double, double>>;

/// Appends (beats, value), unless the list holds two points or more and value equals the last point's value:
/// then the last point moves to beats, so a run of equal values keeps its first and last points.
void appendRecordedPoint(RecordedPoints& points, double beats, double value);

class InstrumentNoteBeingRecorded final : public base::core::Object {
public:
    /// The kinds of expression, in the order their points are sent.
    enum Expression { TRANSPOSE, GAIN, PAN, TIMBRE, PRESSURE, EXPRESSION_COUNT };

    /// start: the note's position in beats within the clip being recorded.
    InstrumentNoteBeingRecorded(std::int32_t noteId, double start, std::int32_t channel, std::int32_t key,
                                float velocity) noexcept;

    std::int32_t getNoteId() const noexcept { return mNoteId; }
    double getStart() const noexcept { return mStart; }
    bool hasEnded() const noexcept { return mEnded; }

    /// end: beats from the note's start.
    void end(double end, float releaseVelocity) noexcept;
    /// length: beats from the note's start; nothing once the note has ended.
    void setLength(double length) noexcept;
    /// beats: from the note's start.
    void addPoint(Expression expression, double beats, double value);

    /// Sends what the front end has not had yet: the start, the pending length, the points kind by kind, then
    /// the end once the note has ended.
    void flush(TrackRecorder& recorder, const RecordingMode& mode);

private:
    const std::int32_t mNoteId;
    const double mStart;
    const std::int32_t mChannel;
    const std::int32_t mKey;
    const float mVelocity;
    bool mStartSent = false;
    bool mEnded = false;
    bool mEndSent = false;
    double mEnd = 0.0;
    float mReleaseVelocity = 0.0f;
    bool mLengthPending = false;
    double mLength = 0.0;
    RecordedPoints mPoints[EXPRESSION_COUNT];
};

class RecordingModeBuffer {
public:
    explicit RecordingModeBuffer(const RecordingMode& mode) noexcept : mMode(mode) {}

    const RecordingMode& getMode() const noexcept { return mMode; }

    void startNote(base::core::SmartPtr<InstrumentNoteBeingRecorded> note);
    /// The sounding note of that id; null when there is none.
    InstrumentNoteBeingRecorded* findNote(std::int32_t noteId) const noexcept;
    /// Ends the sounding note of that id at endBeats (from the note's start) and sets it aside for its last flush;
    /// false when there is none.
    bool endNote(std::int32_t noteId, double endBeats, float releaseVelocity);

    /// The notes that ended since the last flush, in the order of their ends, then those still sounding, in the
    /// order of their starts; the ended ones are then let go.
    void flush(TrackRecorder& recorder);

private:
    const RecordingMode& mMode;
    std::vector<base::core::SmartPtr<InstrumentNoteBeingRecorded>> mSounding;
    std::vector<base::core::SmartPtr<InstrumentNoteBeingRecorded>> mEnded;
};

} // namespace kst::core
