// engine/sequencer/SequencerRecords.h — installs the records of the sequencer domain (the indexed value and
// time-signature events, the permanent automation lanes) and the handler that turns note clips' playback events
// into their nodes' lists. The domain's node installation (installSequencerNodeFactories) calls it, before any
// document is read; so does each test binary that reads or builds these objects without the domain's nodes.
#pragma once

namespace kst::core {

void installSequencerRecords();

} // namespace kst::core
