/*
 * Installs TrackRecorder as the implementation behind TrackRecorderClass, for documents that hold
 * recorders.
 */
#include "engine/recording/RecordingRecords.h"

#include "engine/recording/TrackRecorder.h"

namespace kst::core {

void installRecordingRecords()
{
    TrackRecorderClass::installRecord<TrackRecorder>();
}

} // namespace kst::core
