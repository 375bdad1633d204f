// engine/track/TrackRecords.h — the start-up installations of the track domain: its records (the track's and the
// MIDI parameter container's), and the node factories of tracks, track groups (preview groups too), file preview
// players and MIDI parameter containers with them. The
// executable calls installTrackNodeFactories before any document is read, as does each test binary that builds
// these nodes; a binary that reads tracks without the domain's nodes calls installTrackRecords alone.
#pragma once

namespace kst::core {

void installTrackRecords();
void installTrackNodeFactories();

} // namespace kst::core
