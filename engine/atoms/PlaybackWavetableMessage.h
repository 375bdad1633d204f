// engine/atoms/PlaybackWavetableMessage.h — the counted object in which a wavetable atom sends its playback table
// to its node (CountedRecordMessage.h).
#pragma once

#include "engine/atoms/CountedRecordMessage.h"
#include "engine/sampling/PlaybackWavetableData.h"

namespace kst::common_atoms {

using PlaybackWavetableMessage = CountedRecordMessage<core::PlaybackWavetableData>;

} // namespace kst::common_atoms
