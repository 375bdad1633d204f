// engine/recording/AutomationBeingRecorded.h — the automation of one parameter that a track recorder records,
// into the track or into a launcher clip, with the points the front end has not had yet. At each flush the
// points go out announced by the parameter, and once the parameter's recording is finished the front end hears
// so, once.
//
// Document thread only, like the recorder.
#pragma once

#include "engine/recording/RecordingModeBuffer.h"

#include "base/core/Object.h"

#include <vector>

namespace orrery::core {
class ModelObject;
}

namespace kst::core {

class TrackRecorder;
class ValueAtom;

class AutomationBeingRecorded final : public base::core::Object {
public:
    /// Where the points go: the track's automation or the launcher clip's.
    enum class Target { TRACK, LAUNCHER_CLIP };

    /// valueAtom: the parameter; kept alive while its points are recorded.
    AutomationBeingRecorded(Target target, ValueAtom& valueAtom);
    ~AutomationBeingRecorded() override;

    ValueAtom& getValueAtom() const noexcept { return *mValueAtom; }

    /// The point rule with (beats, value); the point becomes the last value.
    void appendPoint(double beats, double value);
    /// Carries the last value up to beats, when there is one and beats lies after it.
    void holdLastValue(double beats);
    /// After a jump: the pending points go and the last value starts again at beats.
    void restart(double beats);
    void finish() noexcept { mFinished = true; }

    /// The pending points announced by the parameter, then, once finished, the end of its recording.
    void flush(TrackRecorder& recorder);

private:
    const Target mTarget;
    const base::core::SmartPtr<ValueAtom> mValueAtom;
    RecordedPoints mPending;
    bool mHasValue = false;
    bool mFinished = false;
    bool mFinishedSent = false;
    double mLastBeats = 0.0;
    double mLastValue = 0.0;
};

/// The parameters whose automation is recorded to one target, in the order their first points came.
class AutomationsBeingRecorded {
public:
    explicit AutomationsBeingRecorded(AutomationBeingRecorded::Target target) noexcept : mTarget(target) {}

    /// The parameter's automation; null when it has none.
    AutomationBeingRecorded* find(const ValueAtom& valueAtom) const noexcept;
    /// The parameter's automation, begun when it has none.
    AutomationBeingRecorded& findOrBegin(ValueAtom& valueAtom);
    /// Lets the parameter's automation go, sent or not.
    void remove(const ValueAtom& valueAtom);
    /// Lets go, unsent, of the automations of the parameters that are object or lie below it.
    void removeBelow(const orrery::core::ModelObject& object);
    void clear() noexcept { mAutomations.clear(); }

    void holdLastValues(double beats);
    void restart(double beats);
    void finishAll() noexcept;
    void flush(TrackRecorder& recorder);

private:
    const AutomationBeingRecorded::Target mTarget;
    std::vector<base::core::SmartPtr<AutomationBeingRecorded>> mAutomations;
};

} // namespace kst::core
