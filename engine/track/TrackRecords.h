// engine/track/TrackRecords.h — installs the node factories of tracks, track groups (preview groups too) and file
// preview players. The executable calls it at start-up, before any document is read, as does each test binary
// that builds their nodes.
#pragma once

namespace kst::core {

void installTrackRecords();

} // namespace kst::core
