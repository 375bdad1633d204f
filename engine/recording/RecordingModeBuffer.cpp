/*
 * Gathers note events between flushes and replays them to the recorder as calls for one recording
 * mode. A started note waits among the sounding ones, where findNote lets callers add lengths and
 * points; endNote moves it to the ended ones. Each flush sends only what is new, as flags and
 * cleared lists in the note remember what has gone out.
 */
#include "engine/recording/RecordingModeBuffer.h"

#include "engine/recording/TrackRecorder.h"

#include <algorithm>

namespace kst::core {

void appendRecordedPoint(RecordedPoints& points, double beats, double value)
{
    if (points.size() >= 2 && points.back().second == value) {
        points.back().first = beats;
        return;
    }
    points.emplace_back(beats, value);
}

InstrumentNoteBeingRecorded::InstrumentNoteBeingRecorded(std::int32_t noteId, double start, std::int32_t channel,
                                                         std::int32_t key, float velocity) noexcept
    : mNoteId(noteId), mStart(start), mChannel(channel), mKey(key), mVelocity(velocity)
{
}

void InstrumentNoteBeingRecorded::end(double end, float releaseVelocity) noexcept
{
    mEnded = true;
    mEnd = end;
    mReleaseVelocity = releaseVelocity;
}

void InstrumentNoteBeingRecorded::setLength(double length) noexcept
{
    // A length set before the end stays pending and still goes out, ahead of the end.
    if (!mEnded) {
        mLength = length;
        mLengthPending = true;
    }
}

void InstrumentNoteBeingRecorded::addPoint(Expression expression, double beats, double value)
{
    appendRecordedPoint(mPoints[expression], beats, value);
}

void InstrumentNoteBeingRecorded::flush(TrackRecorder& recorder, const RecordingMode& mode)
{
    if (!mStartSent) {
        mStartSent = true;
        // The start goes first because the calls below name the note only by its id.
        recorder.startInstrumentNote(&mode, mStart, mNoteId, mChannel, mKey, mVelocity);
    }
    if (mLengthPending) {
        mLengthPending = false;
        recorder.setNoteLength(&mode, mNoteId, mLength);
    }
    using Send = void (TrackRecorderBase::*)(const RecordingMode*, double, std::int32_t, double);
    // Indexed by Expression, so the entries must keep the enum's order, or values would reach the
    // wrong setter.
    static constexpr Send SENDS[EXPRESSION_COUNT] = {
        &TrackRecorderBase::setNoteTranspose, &TrackRecorderBase::setNoteGain, &TrackRecorderBase::setNotePan,
        &TrackRecorderBase::setNoteTimbre, &TrackRecorderBase::setNotePressure};
    for (int expression = 0; expression < EXPRESSION_COUNT; ++expression) {
        for (const auto& [beats, value] : mPoints[expression]) {
            (recorder.*SENDS[expression])(&mode, beats, mNoteId, value);
        }
        // The next flush sends only newer points. A value repeated after a flush is therefore sent
        // again, as the emptied list has nothing to merge it with.
        mPoints[expression].clear();
    }
    if (mEnded && !mEndSent) {
        mEndSent = true;
        recorder.endInstrumentNote(&mode, mEnd, mNoteId, mReleaseVelocity);
    }
}

void RecordingModeBuffer::startNote(base::core::SmartPtr<InstrumentNoteBeingRecorded> note)
{
    mSounding.push_back(std::move(note));
}

InstrumentNoteBeingRecorded* RecordingModeBuffer::findNote(std::int32_t noteId) const noexcept
{
    // The newest first: a key struck again while its old note still sounds names the new one.
    const auto found = std::find_if(mSounding.rbegin(), mSounding.rend(),
                                    [noteId](const auto& note) { return note->getNoteId() == noteId; });
    return found == mSounding.rend() ? nullptr : found->get();
}

bool RecordingModeBuffer::endNote(std::int32_t noteId, double endBeats, float releaseVelocity)
{
    const auto found = std::find_if(mSounding.rbegin(), mSounding.rend(),
                                    [noteId](const auto& note) { return note->getNoteId() == noteId; });
    if (found == mSounding.rend()) {
        return false;
    }
    InstrumentNoteBeingRecorded& note = **found;
    note.end(endBeats, releaseVelocity);
    // Shared with the ended list before the erase, which invalidates found.
    mEnded.push_back(*found);
    // A reverse iterator's base lies one element further on: for a note at index 1, found.base()
    // is index 2 and std::next(found).base() is index 1.
    mSounding.erase(std::next(found).base());
    return true;
}

void RecordingModeBuffer::flush(TrackRecorder& recorder)
{
    // Ended notes go first, so when an id is reused between two flushes, the old note's end
    // precedes the new note's start.
    for (const auto& note : mEnded) {
        note->flush(recorder, mMode);
    }
    mEnded.clear();
    for (const auto& note : mSounding) {
        note->flush(recorder, mMode);
    }
}

} // namespace kst::core
