// A decimal value atom with its real node and the modulation mapping that it lists weakly, whose only strong holder
// is its source in a modulator below a grid, the released nodes applied and deleted as the engine's tick does: in
// whichever way the mapping goes with its source, the value's list and its node's list let go of it before it is
// freed, and every node made goes once (ASan, LSan).
#include "engine/analysis/AnalysisNodes.h"
#include "engine/control/DecimalValueAtomNode.h"
#include "engine/modulation/ModulationRecords.h"
#include "engine/model/core/AuxiliaryDevice.h"
#include "engine/model/core/AuxiliaryDeviceContents.h"
#include "engine/model/core/AuxiliaryDeviceGrid.h"
#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/DeviceModulationMappingBase.h"
#include "engine/model/core/GenericModule.h"
#include "engine/model/core/ModulationSourceAtom.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/tests/CountedNodeSession.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/SchemaModel.h"

#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;

enum : std::int32_t {
    GRID = 100,
    MODULATOR = 101,
    CONTENTS = 111,
    SOURCE = 121,
    MAPPING = 122,
    VALUE = 130,
    SECOND_VALUE = 131,
};

/// How the mapping goes with its source.
enum class Goes {
    WITH_THE_GRID,
    WITH_THE_GRID_OUTSIDE_AN_ACTION,
    WITH_THE_DEVICE,
    BY_THE_SOURCES_LIST_EDIT,
};

/// The grid owning the modulator, whose contents hold the source that owns the mapping; the value atoms list the
/// mapping, standalone or (valueInModulator) the first among the contents' components.
class ModulatedValueRig {
public:
    ModulatedValueRig(bool valueInModulator, bool secondValue)
    {
        core::installModulationNodeFactories();
        core::installDecimalValueNodeFactories();
        core::installNodeFactory("kestrel_core.engine_shared_memory_helper",
                                 core::newNodeOf<core::EngineSharedMemoryHelperNode>);
        grid = newCoreObject<core::AuxiliaryDeviceGrid>(model, "modulator_grid", GRID);
        const auto device = newCoreObject<core::AuxiliaryDevice>(model, "modulator", MODULATOR);
        const auto contents = newBareCoreObject<core::GenericModule>(model, "modulator_contents", CONTENTS);
        dynamic_cast<core::AuxiliaryDeviceContents&>(*contents).setCreator("Kestrel");
        const auto source = newCoreObject<core::ModulationSourceAtom>(model, "modulation_source_atom", SOURCE);
        const auto mapped = newBareCoreObject(model, "device_modulation_mapping", MAPPING);
        orrery::core::replaceValue<core::DeviceModulationMappingClass::SourceRelationshipDefinition>(*mapped,
                                                                                                    source.get());
        source->insertIntoModulationMappings(mapped.get(), 0);
        contents->insertIntoChildComponents(source.get(), 0);
        for (const std::int32_t id : {VALUE, SECOND_VALUE}) {
            if (id == SECOND_VALUE && !secondValue) {
                break;
            }
            auto value = newCoreObject<core::DecimalValueAtom>(model, "decimal_value_atom", id);
            value->insertIntoModulationMappings(mapped.get(), 0);
            if (id == VALUE && valueInModulator) {
                contents->insertIntoChildComponents(value.get(), 1);
            }
            values.push_back(value);
        }
        device->setDeviceContents(contents.get());
        grid->insertIntoAuxiliaryDevices(device.get(), 0);
        grid->insertIntoPlaybackAuxiliaryDevices(device.get(), 0);
        mapping = mapped.get();
        modulator = device.get();
        sourceAtom = source.get();
        grid->createNode<core::EngineObjectNode>()->initialize();
        for (const auto& value : values) {
            core::EngineObject::initializedNodeOf(value.get());
        }
        session.passAndTick();
        if (valueInModulator) {
            values.erase(values.begin());   // the modulator holds it
        }
    }
    ~ModulatedValueRig()
    {
        for (const char* name : {"kestrel_core.decimal_value_atom", "kestrel_core.settable_decimal_value_atom",
                                 "kestrel_core.midi_parameter_atom", "kestrel_core.modulation_source_atom",
                                 "kestrel_core.engine_shared_memory_helper"}) {
            core::installNodeFactory(name, nullptr);
        }
    }

    static const core::DecimalValueAtomNode& nodeOf(const core::DecimalValueAtom& value)
    {
        return dynamic_cast<const core::DecimalValueAtomNode&>(*value.getNode());
    }

    void makeGo(Goes goes)
    {
        switch (goes) {
        case Goes::WITH_THE_GRID: grid = nullptr; break;
        case Goes::WITH_THE_GRID_OUTSIDE_AN_ACTION: {
            const core::NodeManager::CurrentScope outside(nullptr);
            grid = nullptr;
            break;
        }
        case Goes::WITH_THE_DEVICE:
            grid->removeFromPlaybackAuxiliaryDevices(modulator, 0, false);
            grid->removeFromAuxiliaryDevices(modulator, 0, true);
            break;
        case Goes::BY_THE_SOURCES_LIST_EDIT: {
            // As the front end's removal request does it: the list's definition edits, the request holds the item.
            const SmartPtr<ModelObject> item(mapping);
            core::ModulationSourceAtomClass::ModulationMappingsRelationshipDefinition::in(
                *sourceAtom->getClassDefinition())
                .removeItem(*sourceAtom, item.get(), 0, true);
            break;
        }
        }
        session.passAndTick();
        session.passAndTick();
    }

    CountedNodeSession session{{}};
    orrery::core::Model& model = schemaModel();
    SmartPtr<core::AuxiliaryDeviceGrid> grid;
    std::vector<SmartPtr<core::DecimalValueAtom>> values;
    ModelObject* mapping = nullptr;
    ModelObject* modulator = nullptr;
    core::ModulationSourceAtom* sourceAtom = nullptr;
};

TEST(ModulatedValueLifetimeTest, AMappingThatGoesWithItsSourceLeavesTheValuesListAndItsNodesList)
{
    const struct {
        const char* way;
        Goes goes;
        bool valueInModulator = false;
        bool secondValue = false;
    } cases[] = {
        {"the source's grid goes in an action", Goes::WITH_THE_GRID},
        {"the source's grid goes outside an action", Goes::WITH_THE_GRID_OUTSIDE_AN_ACTION},
        {"the source's device leaves its grid first", Goes::WITH_THE_DEVICE},
        {"the front end's edit takes the mapping from its source", Goes::BY_THE_SOURCES_LIST_EDIT},
        // The node that modulates a value reports to one value node, which it leaves as it goes.
        {"a second value lists it, whose node is refused it", Goes::WITH_THE_GRID, false, true},
        // The value's node goes with the contents' node before the mapping's record applies, as in a project
        // switch: the mapping's node must not reach it then.
        {"the value goes with the source's device", Goes::WITH_THE_GRID, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.way);
        {
            ModulatedValueRig rig(row.valueInModulator, row.secondValue);
            for (std::size_t index = 0; index < rig.values.size(); ++index) {
                const auto& node = ModulatedValueRig::nodeOf(*rig.values[index]);
                EXPECT_EQ(node.getModulationMappings().size(), index == 0 ? 1u : 0u) << index;
                EXPECT_EQ(node.getRefusedMappingCount(), index == 0 ? 0u : 1u) << index;
            }

            rig.makeGo(row.goes);
            for (const auto& value : rig.values) {
                EXPECT_EQ(value->getModulationMappingsCount(), 0u) << "the value's list keeps no mapping gone";
                EXPECT_TRUE(ModulatedValueRig::nodeOf(*value).getModulationMappings().empty())
                    << "its node keeps no freed mapping node";
            }
            // The values go, then the grid where it stayed: their nodes clear lists that the mapping's node left.
            rig.values.clear();
            rig.grid = nullptr;
            rig.session.passAndTick();
            EXPECT_EQ(rig.session.running.manager.settle(), 0u);
        }
    }
}

} // namespace
} // namespace kst::model_test
