/*
 * Collects what a recorder reports during one recording and replays it later as calls on that
 * recorder. The adding methods only change members; flush() makes the calls and empties or marks
 * as sent what it has passed on. Ranges, ends and lengths are merged into one pending value, while
 * MIDI automation is queued entry by entry. Some values outlive a flush on purpose, because later
 * reports are compared with them.
 */
#include "engine/recording/TrackRecorderBuffer.h"

#include "engine/recording/TrackRecorder.h"

#include "engine/model/core/KestrelCoreModule.h"

#include "orrery/client/Client.h"

namespace kst::core {

namespace {

/// Room for the markers of a flush period, so that recording allocates no vector storage.
constexpr std::size_t WARP_MARKER_ROOM = 10;

} // namespace

TrackRecorderBuffer::TrackRecorderBuffer(orrery::client::Client& client, TrackRecorder& recorder)
    : CustomBuffer(&client), mRecorder(recorder), mArrangement(RecordingMode::ARRANGEMENT),
      mLauncher(RecordingMode::LAUNCHER)
{
    // More than ten markers between flushes still work, but the vector then reallocates.
    mWarpMarkers.reserve(WARP_MARKER_ROOM);
    client.addCustomBuffer(this);
}

void TrackRecorderBuffer::flush()
{
    flushWarpMarkers();
    if (mRangePending) {
        // The flag drops before the call, so a flush arriving during the call does not send the
        // same range again.
        mRangePending = false;
        mRecorder.clearArrangementRange(mRangeStart, mRangeEnd);
    }
    if (mLauncherClipOnArrangement && !mLauncherClipEndTimeSent) {
        mLauncherClipEndTimeSent = true;
        mRecorder.updateEndTimeOfLauncherClipBeingRecordedOnArrangement(mLauncherClipEndTime);
    }
    mArrangement.flush(mRecorder);
    flushLauncherMode();
    mTrackAutomations.flush(mRecorder);
    for (const auto& [beats, midiData] : mTrackAutomationFromMidi) {
        mRecorder.writeTrackAutomationFromMidi(beats, midiData);
    }
    mTrackAutomationFromMidi.clear();
    for (const auto& [beats, midiData] : mLauncherClipAutomationFromMidi) {
        mRecorder.writeLauncherClipAutomationFromMidi(beats, midiData);
    }
    mLauncherClipAutomationFromMidi.clear();
    if (mExtensionPending) {
        mExtensionPending = false;
        mRecorder.extendRecordingClip(mExtensionEnd);
    }
    if (mDurationPending) {
        mDurationPending = false;
        mRecorder.updateLauncherClipDuration(mDuration);
    }
}

void TrackRecorderBuffer::flushLauncherMode()
{
    mLauncher.flush(mRecorder);
    mClipAutomations.flush(mRecorder);
}

void TrackRecorderBuffer::dropAutomationsOf(const orrery::core::ModelObject& object)
{
    mTrackAutomations.removeBelow(object);
    mClipAutomations.removeBelow(object);
}

void TrackRecorderBuffer::addTrackAutomationFromMidi(double beats, std::int32_t midiData)
{
    mTrackAutomationFromMidi.emplace_back(beats, midiData);
}

void TrackRecorderBuffer::addLauncherClipAutomationFromMidi(double beats, std::int32_t midiData)
{
    mLauncherClipAutomationFromMidi.emplace_back(beats, midiData);
}

RecordingModeBuffer* TrackRecorderBuffer::findModeBuffer(const void* mode) noexcept
{
    // Modes are told apart by address, so an equal value stored elsewhere gives null.
    if (mode == &RecordingMode::ARRANGEMENT) {
        return &mArrangement;
    }
    return mode == &RecordingMode::LAUNCHER ? &mLauncher : nullptr;
}

void TrackRecorderBuffer::flushWarpMarkers()
{
    if (mWarpMarkers.empty()) {
        return;
    }
    // Once the first marker has gone out, index 0 holds the last one sent and is skipped. From (0,
    // 0) and (1, 0.5) a flush sends both and keeps (1, 0.5); after adding (2, 1), the next sends
    // only (2, 1).
    for (std::size_t index = mFirstWarpMarkerUnsent ? 0 : 1; index < mWarpMarkers.size(); ++index) {
        mRecorder.insertAudioWarpMarker(mWarpMarkers[index].first, mWarpMarkers[index].second);
    }
    mWarpMarkers.erase(mWarpMarkers.begin(), mWarpMarkers.end() - 1);
    mFirstWarpMarkerUnsent = false;
}

std::optional<std::pair<double, double>> TrackRecorderBuffer::clearRange(double start, double end)
{
    std::optional<std::pair<double, double>> replaced;
    // Exact equality is needed to join. With 0 to 4 pending, 4 to 8 makes it 0 to 8; then 10 to 12
    // becomes pending and 0 to 8 is returned, held nowhere else.
    if (mRangePending && start == mRangeEnd) {
        mRangeEnd = end;
        return replaced;
    }
    if (mRangePending) {
        replaced.emplace(mRangeStart, mRangeEnd);
    }
    mRangePending = true;
    mRangeStart = start;
    mRangeEnd = end;
    return replaced;
}

void TrackRecorderBuffer::extendClip(double end) noexcept
{
    // The bound survives a flush: after 4 was sent, 3 or 4 is ignored and 5 becomes pending.
    if (end > mExtensionEnd) {
        mExtensionEnd = end;
        mExtensionPending = true;
    }
}

void TrackRecorderBuffer::resetClipExtension() noexcept
{
    mExtensionPending = false;
    // With the bound back at 0, an end must still be above 0 to be taken.
    mExtensionEnd = 0.0;
}

void TrackRecorderBuffer::setLauncherClipDuration(double duration) noexcept
{
    mDuration = duration;
    mDurationPending = true;
}

void TrackRecorderBuffer::setLauncherClipOnArrangement(bool recorded) noexcept
{
    mLauncherClipOnArrangement = recorded;
    // Nothing goes out until an end time arrives; one still unsent is discarded here.
    mLauncherClipEndTimeSent = true;
    mLauncherClipEndTime = 0.0;
}

void TrackRecorderBuffer::setLauncherClipEndTime(double end) noexcept
{
    if (mLauncherClipOnArrangement) {
        mLauncherClipEndTime = end;
        mLauncherClipEndTimeSent = false;
    }
}

void TrackRecorderBuffer::startAudioFile()
{
    // Replaces markers of the previous file, including unsent ones.
    mWarpMarkers.assign(1, {0.0, 0.0});
    mFirstWarpMarkerUnsent = true;
}

void TrackRecorderBuffer::addWarpMarker(double beats, double seconds)
{
    // Keeps both coordinates strictly rising, even across flushes, since the last sent marker
    // remains at the back.
    if (mWarpMarkers.empty() || (beats > mWarpMarkers.back().first && seconds > mWarpMarkers.back().second)) {
        mWarpMarkers.emplace_back(beats, seconds);
    }
}

} // namespace kst::core
