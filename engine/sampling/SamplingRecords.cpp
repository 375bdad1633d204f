#include "engine/sampling/SamplingRecords.h"

#include "engine/sampling/EngineAudioFileReference.h"
#include "engine/sampling/EngineWavetable.h"
#include "engine/sampling/SampleReferencePrimeLocation.h"

namespace kst::core {

void installSamplingRecords()
{
    EngineWavetableClass::installRecord<EngineWavetable>();
    EngineAudioFileReferenceClass::installRecord<EngineAudioFileReference>();
    SampleReferencePrimeLocationClass::installRecord<SampleReferencePrimeLocation>();
}

} // namespace kst::core
