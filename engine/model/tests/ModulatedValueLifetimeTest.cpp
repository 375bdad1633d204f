// A decimal value atom with its real node and the modulation mapping that it lists weakly, whose only strong holder
// is its source in a modulator below a grid, the released nodes applied and deleted as the engine's tick does: in
// whichever way the mapping goes with its source, the value's list and its node's list let go of it before it is
// freed; and a mapping that stays lets go of a value's node that went. Every node made goes once (ASan, LSan).
#include "engine/analysis/AnalysisNodes.h"
#include "engine/control/DecimalValueAtomNode.h"
#include "engine/modulation/DeviceModulationMapping.h"
#include "engine/modulation/ModulationRecords.h"
#include "engine/model/core/AuxiliaryDevice.h"
#include "engine/model/core/AuxiliaryDeviceContents.h"
#include "engine/model/core/AuxiliaryDeviceGrid.h"
#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/GenericModule.h"
#include "engine/model/core/ModulationSourceAtom.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/tests/CountedNodeSession.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/ReadJson.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/family/FamilyHolder.h"
#include "engine/model/tests/family/FamilyHolderTestModule.h"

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
    OTHER_SOURCE = 140,
};

/// How the mapping goes with its source.
enum class Goes {
    WITH_THE_GRID,
    WITH_THE_GRID_OUTSIDE_AN_ACTION,
    WITH_THE_DEVICE,
    BY_THE_SOURCES_LIST_EDIT,
};

/// What the rig holds besides the grid, the mapping and its source, and the value.
struct Shape {
    /// The value lies among the contents' components, beside the source, rather than in the holder.
    bool valueInModulator = false;
    /// A second value in the holder lists the mapping after the first.
    bool secondValue = false;
    /// The second value lists nothing.
    bool secondValueEmpty = false;
    /// A source in the holder lists the mapping among its auxiliary mappings: the mapping stays when the grid goes.
    bool otherSource = false;
    /// The nodes are made for a copy of the holder read back as the client reads the front end's documents.
    bool read = false;
};

/// A holder of the grid, which owns the modulator whose contents hold the source that owns the mapping, and of the
/// value atoms that list the mapping after it, as shape says.
class ModulatedValueRig {
public:
    explicit ModulatedValueRig(const Shape& shape)
    {
        core::installModulationNodeFactories();
        core::installDecimalValueNodeFactories();
        core::installNodeFactory("kestrel_core.engine_shared_memory_helper",
                                 core::newNodeOf<core::EngineSharedMemoryHelperNode>);
        holder = FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
        const auto grid = newCoreObject<core::AuxiliaryDeviceGrid>(model, "modulator_grid", GRID);
        holder->insertIntoObjects(grid.get(), 0);
        const auto device = newCoreObject<core::AuxiliaryDevice>(model, "modulator", MODULATOR);
        const auto contents = newBareCoreObject<core::GenericModule>(model, "modulator_contents", CONTENTS);
        dynamic_cast<core::AuxiliaryDeviceContents&>(*contents).setCreator("Kestrel");
        const auto source = newCoreObject<core::ModulationSourceAtom>(model, "modulation_source_atom", SOURCE);
        const auto mapping = newBareCoreObject(model, "device_modulation_mapping", MAPPING);
        orrery::core::replaceValue<core::DeviceModulationMappingClass::SourceRelationshipDefinition>(*mapping,
                                                                                                    source.get());
        source->insertIntoModulationMappings(mapping.get(), 0);
        contents->insertIntoChildComponents(source.get(), 0);
        for (const std::int32_t id : {VALUE, SECOND_VALUE}) {
            if (id == SECOND_VALUE && !shape.secondValue && !shape.secondValueEmpty) {
                break;
            }
            const auto value = newCoreObject<core::DecimalValueAtom>(model, "decimal_value_atom", id);
            if (id == VALUE || !shape.secondValueEmpty) {
                value->insertIntoModulationMappings(mapping.get(), 0);
            }
            if (id == VALUE && shape.valueInModulator) {
                contents->insertIntoChildComponents(value.get(), 1);
            } else {
                holder->insertIntoObjects(value.get(), holder->getObjectsCount());
            }
        }
        if (shape.otherSource) {
            const auto other = newCoreObject<core::ModulationSourceAtom>(model, "modulation_source_atom", OTHER_SOURCE);
            other->insertIntoAuxiliaryModulationMappings(mapping.get(), 0);
            holder->insertIntoObjects(other.get(), holder->getObjectsCount());
        }
        device->setDeviceContents(contents.get());
        grid->insertIntoAuxiliaryDevices(device.get(), 0);
        grid->insertIntoPlaybackAuxiliaryDevices(device.get(), 0);
        if (shape.read) {
            holder = readCompactOf<FamilyHolder>(*holder);
        }
        getGrid().createNode<core::EngineObjectNode>()->initialize();
        for (std::size_t index = 1; index < holder->getObjectsCount(); ++index) {
            core::EngineObject::initializedNodeOf(holder->getObjectsItem(index));
            if (auto* value = dynamic_cast<core::DecimalValueAtom*>(holder->getObjectsItem(index))) {
                values.push_back(value);
            }
        }
        session.passAndTick();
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
    core::AuxiliaryDeviceGrid& getGrid() const
    {
        return dynamic_cast<core::AuxiliaryDeviceGrid&>(*holder->getObjectsItem(0));
    }

    void makeGo(Goes goes)
    {
        core::AuxiliaryDeviceGrid& grid = getGrid();
        ModelObject* modulator = grid.getAuxiliaryDevicesItem(0);
        auto& source = dynamic_cast<core::ModulationSourceAtom&>(
            *dynamic_cast<core::GenericModule&>(*dynamic_cast<core::AuxiliaryDevice&>(*modulator).getDeviceContents())
                 .getChildComponentsItem(0));
        switch (goes) {
        case Goes::WITH_THE_GRID: holder->removeFromObjects(&grid, 0, true); break;
        case Goes::WITH_THE_GRID_OUTSIDE_AN_ACTION: {
            const core::NodeManager::CurrentScope outside(nullptr);
            holder->removeFromObjects(&grid, 0, true);
            break;
        }
        case Goes::WITH_THE_DEVICE:
            grid.removeFromPlaybackAuxiliaryDevices(modulator, 0, false);
            grid.removeFromAuxiliaryDevices(modulator, 0, true);
            break;
        case Goes::BY_THE_SOURCES_LIST_EDIT: {
            // As the front end's removal request does it: the list's definition edits, the request holds the item.
            const SmartPtr<ModelObject> item(source.getModulationMappingsItem(0));
            core::ModulationSourceAtomClass::ModulationMappingsRelationshipDefinition::in(*source.getClassDefinition())
                .removeItem(source, item.get(), 0, true);
            break;
        }
        }
        session.passAndTick();
        session.passAndTick();
    }

    CountedNodeSession session{{}};
    orrery::core::Model& model = schemaModel();
    SmartPtr<FamilyHolder> holder;
    /// The values the holder lists, in order.
    std::vector<core::DecimalValueAtom*> values;
};

TEST(ModulatedValueLifetimeTest, AMappingThatGoesWithItsSourceLeavesTheValuesListAndItsNodesList)
{
    const struct {
        const char* way;
        Goes goes;
        Shape shape = {};
    } cases[] = {
        {"the source's grid goes in an action", Goes::WITH_THE_GRID},
        {"the source's grid goes outside an action", Goes::WITH_THE_GRID_OUTSIDE_AN_ACTION},
        {"the source's device leaves its grid first", Goes::WITH_THE_DEVICE},
        {"the front end's edit takes the mapping from its source", Goes::BY_THE_SOURCES_LIST_EDIT},
        // The mapping's node reports to one value node, which it leaves as it goes: the first to list it.
        {"a second value lists it, whose node is refused it", Goes::WITH_THE_GRID, {.secondValue = true}},
        // The value's node goes with the contents' node before the mapping's record applies, as in a project
        // switch: the mapping's node must not reach it then.
        {"the value goes with the source's device", Goes::WITH_THE_GRID, {.valueInModulator = true}},
        {"the value was read with its list", Goes::WITH_THE_GRID, {.read = true}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.way);
        {
            ModulatedValueRig rig(row.shape);
            std::size_t listed = 0;
            for (const core::DecimalValueAtom* value : rig.values) {
                listed += ModulatedValueRig::nodeOf(*value).getModulationMappings().size();
            }
            EXPECT_EQ(listed, row.shape.valueInModulator ? 0u : 1u) << "one value's node lists the mapping's node";

            rig.makeGo(row.goes);
            for (const auto& value : rig.values) {
                EXPECT_EQ(value->getModulationMappingsCount(), 0u) << "the value's list keeps no mapping gone";
                EXPECT_TRUE(ModulatedValueRig::nodeOf(*value).getModulationMappings().empty())
                    << "its node keeps no freed mapping node";
            }
            // The values go, and the grid where it stayed: their nodes clear lists that the mapping's node left.
            rig.values.clear();
            rig.holder = nullptr;
            rig.session.passAndTick();
            EXPECT_EQ(rig.session.running.manager.settle(), 0u);
        }
    }
}

// A front end moving the mapping from one value to another in one action may add it to the second before it takes
// it from the first: the second value's node takes the mapping's node over, and the first's removal leaves it there.
// Then the mapping goes with its source, and leaves the second value's lists.
TEST(ModulatedValueLifetimeTest, AMappingMovedToAnotherValueInOneActionIsTheOtherValuesWhicheverEditComesFirst)
{
    for (const bool addedFirst : {true, false}) {
        SCOPED_TRACE(addedFirst ? "added to the other value first" : "taken from the first value first");
        ModulatedValueRig rig({.secondValueEmpty = true});
        ASSERT_EQ(rig.values.size(), 2u);
        core::DecimalValueAtom& first = *rig.values[0];
        core::DecimalValueAtom& second = *rig.values[1];
        // Its source holds it: the lists of values hold it weakly.
        ModelObject* const mapping = first.getModulationMappingsItem(0);
        const core::EngineObjectNode* mappingNode = core::EngineObject::nodeOf(mapping);
        if (addedFirst) {
            second.insertIntoModulationMappings(mapping, 0);
            first.removeFromModulationMappings(mapping, 0, false);
        } else {
            first.removeFromModulationMappings(mapping, 0, false);
            second.insertIntoModulationMappings(mapping, 0);
        }
        rig.session.passAndTick();
        EXPECT_TRUE(ModulatedValueRig::nodeOf(first).getModulationMappings().empty());
        ASSERT_EQ(ModulatedValueRig::nodeOf(second).getModulationMappings().size(), 1u);
        EXPECT_EQ(mappingNode->getOwner(), &ModulatedValueRig::nodeOf(second));
        EXPECT_EQ(ModulatedValueRig::nodeOf(second).getRefusedMappingCount(), 0u);

        rig.makeGo(Goes::WITH_THE_GRID);
        EXPECT_EQ(second.getModulationMappingsCount(), 0u);
        EXPECT_TRUE(ModulatedValueRig::nodeOf(second).getModulationMappings().empty());
        rig.values.clear();
        rig.holder = nullptr;
        rig.session.passAndTick();
        EXPECT_EQ(rig.session.running.manager.settle(), 0u);
    }
}

// The reverse: the value's node goes with the contents' node, released nodes being deleted, while the mapping stays
// with another source; a polyphony switch then reaches the mapping's node, which tells the value node that owns it.
TEST(ModulatedValueLifetimeTest, AMappingThatStaysNoLongerReportsToAValuesNodeGoneWithItsHolder)
{
    ModulatedValueRig rig({.valueInModulator = true, .otherSource = true});
    const auto& other = dynamic_cast<core::ModulationSourceAtom&>(*rig.holder->getObjectsItem(1));
    auto& mapping = dynamic_cast<core::DeviceModulationMapping&>(*other.getAuxiliaryModulationMappingsItem(0));
    ASSERT_NE(mapping.getNode()->getOwner(), nullptr) << "the value's node owns the mapping's node";

    rig.makeGo(Goes::WITH_THE_GRID);
    EXPECT_EQ(mapping.getNode()->getOwner(), nullptr);
    mapping.setIsPolyphonic(true);
    rig.session.passAndTick();
    rig.holder = nullptr;
    rig.session.passAndTick();
    EXPECT_EQ(rig.session.running.manager.settle(), 0u);
}

} // namespace
} // namespace kst::model_test
