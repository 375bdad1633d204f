/*
 * Connects the sampling classes to their implementations: one function installs the record type
 * behind each document class, the other the functions that make nodes for some of them. The
 * wavetable, audio file reference, prime location and sample player atom get a record here but no
 * node factory.
 */
#include "engine/sampling/SamplingRecords.h"

#include "engine/sampling/EngineAudioFileReference.h"
#include "engine/sampling/EngineWavetable.h"
#include "engine/sampling/MultisampleNodes.h"
#include "engine/sampling/MultisampleResource.h"
#include "engine/sampling/MultisampleZone.h"
#include "engine/sampling/SamplePlayerAtom.h"
#include "engine/sampling/SampleReferencePrimeLocation.h"
#include "engine/sampling/SamplerResourceComponent.h"
#include "engine/sampling/SamplerResourceComponentNode.h"
#include "engine/sampling/SamplerResourceNode.h"
#include "engine/sampling/SingleSampleResource.h"

#include "engine/model/core/NodeFactories.h"

namespace kst::core {

void installSamplingRecords()
{
    EngineWavetableClass::installRecord<EngineWavetable>();
    EngineAudioFileReferenceClass::installRecord<EngineAudioFileReference>();
    SampleReferencePrimeLocationClass::installRecord<SampleReferencePrimeLocation>();
    SingleSampleResourceClass::installRecord<SingleSampleResource>();
    MultisampleZoneClass::installRecord<MultisampleZone>();
    MultisampleResourceClass::installRecord<MultisampleResource>();
    common_atoms::SamplerResourceComponentClass::installRecord<common_atoms::SamplerResourceComponent>();
    common_atoms::SamplePlayerAtomClass::installRecord<common_atoms::SamplePlayerAtom>();
}

void installSamplingNodeFactories()
{
    // Single samples and zones have a createFor of their own; a single-sample node comes out of it
    // already filled, and its refresh does nothing. The sampler component's node is made by the
    // general newNodeOf and has no outport until its refresh.
    installNodeFactories({
        {"kestrel_core.single_sample_resource", &SingleSampleResourceNode::createFor},
        {"kestrel_core.multisample_zone", &MultisampleZoneNode::createFor},
        {"kestrel_core.multisample_resource", newNodeOf<MultiSampleResourceNode>},
        {"kestrel_common_atoms.sampler_resource_component", newNodeOf<common_atoms::SamplerResourceComponentNode>},
    });
}

} // namespace kst::core
