// engine/sampling/SamplingRecords.h — installs the records of wavetables, engine audio-file references,
// sample-reference prime locations, sampler resources with their zones and the sampler resource component, and the
// nodes of sampler resources and that component. The executable calls both at start-up, before any document is
// read; a test binary installs the records of the objects it reads or builds, and the nodes where it runs them.
#pragma once

namespace kst::core {

void installSamplingRecords();
void installSamplingNodeFactories();

} // namespace kst::core
