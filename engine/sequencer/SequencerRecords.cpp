/*
 * Installs three record classes and then the playback events handler, which is to be installed
 * once, so a process calls this function a single time at start-up.
 */
#include "engine/sequencer/SequencerRecords.h"

#include "engine/sequencer/IndexedValueEvent.h"
#include "engine/sequencer/PermanentAutomationLane.h"
#include "engine/sequencer/PlaybackEvents.h"
#include "engine/sequencer/TimeSignatureEvent.h"

namespace kst::core {

void installSequencerRecords()
{
    IndexedValueEventClass::installRecord<IndexedValueEvent>();
    TimeSignatureEventClass::installRecord<TimeSignatureEvent>();
    PermanentAutomationLaneClass::installRecord<PermanentAutomationLane>();
    installPlaybackEventsHandler();
}

} // namespace kst::core
