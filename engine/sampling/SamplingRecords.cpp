#include "engine/sampling/SamplingRecords.h"

#include "engine/sampling/EngineAudioFileReference.h"
#include "engine/sampling/EngineWavetable.h"
#include "engine/sampling/MultisampleResource.h"
#include "engine/sampling/MultisampleZone.h"
#include "engine/sampling/SampleReferencePrimeLocation.h"
#include "engine/sampling/SingleSampleResource.h"

namespace kst::core {

void installSamplingRecords()
{
    EngineWavetableClass::installRecord<EngineWavetable>();
    EngineAudioFileReferenceClass::installRecord<EngineAudioFileReference>();
    SampleReferencePrimeLocationClass::installRecord<SampleReferencePrimeLocation>();
    SingleSampleResourceClass::installRecord<SingleSampleResource>();
    MultisampleZoneClass::installRecord<MultisampleZone>();
    MultisampleResourceClass::installRecord<MultisampleResource>();
}

} // namespace kst::core
