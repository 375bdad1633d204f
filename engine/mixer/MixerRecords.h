// engine/mixer/MixerRecords.h — the mixer domain's start-up installation: the nodes of track strips and of sends.
// The device chain's strip gets its node from the devices' domain. Document thread, before any document is read.
#pragma once

namespace kst::core {

/// The node factories of "track_mixer_module" (and the channel track's strip below it) and "send_module".
void installMixerNodeFactories();

} // namespace kst::core
