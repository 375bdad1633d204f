/*
 * Installs the modulation domain's records and its node factory; the node installer runs the
 * record installer first, so a program that wants both makes one call.
 */
#include "engine/modulation/ModulationRecords.h"

#include "engine/modulation/DeviceModulationMapping.h"
#include "engine/modulation/ModulationSourceAtomNode.h"

#include "engine/model/core/NodeFactories.h"

namespace kst::core {

void installModulationRecords()
{
    DeviceModulationMappingClass::installRecord<DeviceModulationMapping>();
}

void installModulationNodeFactories()
{
    installModulationRecords();
    installNodeFactories({{"kestrel_core.modulation_source_atom", newNodeOf<ModulationSourceAtomNode>}});
}

} // namespace kst::core
