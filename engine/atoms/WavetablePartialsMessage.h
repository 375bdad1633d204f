// engine/atoms/WavetablePartialsMessage.h — the counted object in which the spectral wavetable oscillator's atom
// sends its wavetable's partials (SpectralWavetableData) to its node (CountedRecordMessage.h).
#pragma once

#include "engine/atoms/CountedRecordMessage.h"
#include "engine/sampling/WavetablePartials.h"

namespace kst::common_atoms {

using WavetablePartialsMessage = CountedRecordMessage<core::SpectralWavetableData>;

} // namespace kst::common_atoms
