// engine/sampling/SamplingRecords.h — installs the records of wavetables, engine audio-file references,
// sample-reference prime locations, and sampler resources with their zones. The executable calls it at start-up,
// before any document is read, as does each test binary that reads or builds these objects.
#pragma once

namespace kst::core {

void installSamplingRecords();

} // namespace kst::core
