/*
 * Gathers automation points for each parameter and hands them to the track recorder in batches.
 * Points collect in mPending until a flush announces the parameter, writes them and empties the
 * list, while the last value is kept apart so that it can be held or restarted afterwards. The
 * collection keeps one entry per parameter, matched by address, and passes holds, restarts and
 * flushes on to them in order.
 */
#include "engine/recording/AutomationBeingRecorded.h"

#include "engine/recording/TrackRecorder.h"

#include "engine/model/core/ValueAtom.h"

#include <algorithm>

namespace kst::core {

AutomationBeingRecorded::AutomationBeingRecorded(Target target, ValueAtom& valueAtom)
    : mTarget(target), mValueAtom(&valueAtom)
{
}

AutomationBeingRecorded::~AutomationBeingRecorded() = default;

void AutomationBeingRecorded::appendPoint(double beats, double value)
{
    appendRecordedPoint(mPending, beats, value);
    // Kept apart from mPending, which a flush empties: the last value must still be there to hold.
    mHasValue = true;
    mLastBeats = beats;
    mLastValue = value;
}

void AutomationBeingRecorded::holdLastValue(double beats)
{
    // The strict comparison avoids a second point at the same position. With the last point at
    // 4.0, holding to 4.0 adds nothing, while holding to 5.0 adds the same value there.
    if (mHasValue && mLastBeats < beats) {
        appendPoint(beats, mLastValue);
    }
}

void AutomationBeingRecorded::restart(double beats)
{
    // Saved first because the reset below clears it. Points not yet flushed are lost.
    const double last = mLastValue;
    mPending.clear();
    mHasValue = false;
    mLastBeats = 0.0;
    mLastValue = 0.0;
    appendPoint(beats, last);
}

void AutomationBeingRecorded::flush(TrackRecorder& recorder)
{
    const bool track = mTarget == Target::TRACK;
    // Without pending points the parameter is not announced, though the end below can still be
    // sent.
    if (!mPending.empty()) {
        if (track) {
            recorder.beginTrackAutomationPointsForParam(mValueAtom.get());
        } else {
            recorder.beginClipAutomationPointsForParam(mValueAtom.get());
        }
        for (const auto& [beats, value] : mPending) {
            if (track) {
                recorder.writeTrackAutomationPoint(beats, value);
            } else {
                recorder.writeLauncherClipAutomationPoint(beats, value);
            }
        }
        mPending.clear();
    }
    // Sent after the points, so the recorder gets the last batch before the end. mFinishedSent
    // keeps later flushes from repeating it.
    if (mFinished && !mFinishedSent) {
        mFinishedSent = true;
        if (track) {
            recorder.finishedWriteTrackAutomationForParam(mValueAtom.get());
        } else {
            recorder.finishedWriteClipAutomationForParam(mValueAtom.get());
        }
    }
}

AutomationBeingRecorded* AutomationsBeingRecorded::find(const ValueAtom& valueAtom) const noexcept
{
    const auto found = std::find_if(mAutomations.begin(), mAutomations.end(),
                                    [&](const auto& automation) { return &automation->getValueAtom() == &valueAtom; });
    return found == mAutomations.end() ? nullptr : found->get();
}

AutomationBeingRecorded& AutomationsBeingRecorded::findOrBegin(ValueAtom& valueAtom)
{
    if (AutomationBeingRecorded* automation = find(valueAtom)) {
        return *automation;
    }
    // The reference is to the object behind the smart pointer, so it survives growth of the vector
    // but not removal of the entry.
    return *mAutomations.emplace_back(base::core::makeSmart<AutomationBeingRecorded>(mTarget, valueAtom));
}

void AutomationsBeingRecorded::remove(const ValueAtom& valueAtom)
{
    std::erase_if(mAutomations, [&](const auto& automation) { return &automation->getValueAtom() == &valueAtom; });
}

void AutomationsBeingRecorded::removeBelow(const orrery::core::ModelObject& object)
{
    std::erase_if(mAutomations, [&](const auto& automation) {
        // The walk starts at the parameter itself and climbs its owners, so passing the parameter
        // as object removes its entry too.
        for (const orrery::core::ModelObject* owner = &automation->getValueAtom(); owner != nullptr;
             owner = owner->getOwner()) {
            if (owner == &object) {
                return true;
            }
        }
        return false;
    });
}

void AutomationsBeingRecorded::holdLastValues(double beats)
{
    for (const auto& automation : mAutomations) {
        automation->holdLastValue(beats);
    }
}

void AutomationsBeingRecorded::restart(double beats)
{
    for (const auto& automation : mAutomations) {
        automation->restart(beats);
    }
}

void AutomationsBeingRecorded::finishAll() noexcept
{
    // This only marks the entries; the recorder hears of the end at the next flush, so clearing
    // before that would lose it.
    for (const auto& automation : mAutomations) {
        automation->finish();
    }
}

void AutomationsBeingRecorded::flush(TrackRecorder& recorder)
{
    for (const auto& automation : mAutomations) {
        automation->flush(recorder);
    }
}

} // namespace kst::core
