// Modulation mappings and modulation sources between the scripted front end and a client over real TCP: every
// setting of a mapping reaches its node as exactly one message, a mapping reads only whole and with its source,
// and the lists of owned and auxiliary mappings queue their nodes' records so that a mapping listed by several
// holders has one node in each holder's list. Then a source goes while others still list its mapping: its
// mapping's node goes once, after the last holder let go of it (ASan, LSan).
#include "engine/modulation/DeviceModulationMapping.h"
#include "engine/modulation/DeviceModulationMappingNode.h"
#include "engine/modulation/ModulationRecords.h"
#include "engine/modulation/ModulationSourceAtomNode.h"
#include "engine/modulation/tests/ListingValueNode.h"

#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/ModulationSourceAtom.h"
#include "engine/model/core/ModulationSourceAtomProcessor.h"
#include "engine/model/core/NodeMessage.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/HolderId.h"
#include "tools/frontend/tests/ListEditRequests.h"
#include "engine/model/tests/JsonMembers.h"
#include "engine/model/tests/NodeFamilySession.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/family/FamilyHolder.h"
#include "engine/model/tests/family/FamilyHolderTestModule.h"

#include "engine/node/tests/RecordingNodeManager.h"

#include "tools/frontend/RecordBuilder.h"

#include "engine/graph/ProcessorCreatorSingleton.h"

#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/ModelObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using frontend::RecordBuilder;
using orrery::core::ModelObject;
using Kind = node_test::RecordingNodeManager::Kind;
using MappingClass = core::DeviceModulationMappingClass;
using SourceClass = core::ModulationSourceAtomClass;

// Ids of the document's objects. The tests use 50 and 60 for mappings they insert, so those must
// stay free. The fixed underlying type lets the names pass directly as the std::int32_t ids that
// the requests take.
enum : std::int32_t {
    SOURCE = 10,
    OTHER_SOURCE = 11,
    VALUE = 12,
    NAMEABLE = 13,
    MAPPING = 20,
    SECOND_MAPPING = 21,
    NAMEABLES_MAPPING = 22,
};

/// A mapping of source with id, amount and polyphony set, as the front end sends one.
SmartPtr<ModelObject> newMapping(std::int32_t id, ModelObject* source)
{
    const auto mapping = newBareCoreObject<core::DeviceModulationMapping>(schemaModel(), "device_modulation_mapping", id);
    // The source may be null: mappingData passes none and writes the reference into the JSON text
    // afterwards.
    orrery::core::replaceValue<MappingClass::SourceRelationshipDefinition>(*mapping, source);
    // 0.25 has an exact binary form, so the node's float can later be compared with 0.25F without
    // a tolerance.
    setAsRead<MappingClass::AmountAttributeDefinition>(*mapping, 0.25);
    return mapping;
}

/// A new source of the class qualifiedClassName with id, its lists empty.
SmartPtr<core::ModulationSourceAtom> newSource(const char* qualifiedClassName, std::int32_t id)
{
    // The class is looked up by its qualified name, so the same helper makes the plain source and
    // the nameable one from another package.
    SmartPtr<ModelObject> source(schemaModel().getClass(String(qualifiedClassName))->newInstance());
    source->initializeProperties();
    source->setObjectId(id);
    // The result takes its own reference before the local one ends. A class that is not a
    // modulation source would give a null pointer here.
    return SmartPtr<core::ModulationSourceAtom>(dynamic_cast<core::ModulationSourceAtom*>(source.get()));
}

/// Source owns the mapping and the second mapping, the other source lists the mapping among its auxiliary
/// mappings, and so does the value; the nameable source owns a mapping of its own and lists the mapping too.
/// The JSON data of a new mapping with id whose source is the object sourceId of the document, named by its id as the
/// front end names an object that its document holds elsewhere.
std::string mappingData(std::int32_t id, std::int32_t sourceId)
{
    // The mapping is written without a source, then its source member is replaced by a reference.
    // With sourceId 11 the member becomes {ext_object_ref : "11"}, which names the object already
    // in the document instead of carrying a copy of it.
    return withMember(frontend::toJSONLine(*newMapping(id, nullptr)), "source(3635)",
                      "{ext_object_ref : \"" + std::to_string(sourceId) + "\"}");
}

// The starting point for the traces in the tests below: source 10 owns 20 and 21, source 11 lists
// 20, nameable source 13 owns 22 and lists 20, and value 12 lists 20. Mapping 20 therefore stands
// in four lists but has one owner.
SmartPtr<FamilyHolder> newModulationMappingsDocument(orrery::core::Model& model)
{
    SmartPtr<FamilyHolder> holder = FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(HOLDER_ID);
    // The current count is the insertion index, so each object goes to the end.
    const auto add = [&holder](ModelObject& object) { holder->insertIntoObjects(&object, holder->getObjectsCount()); };
    const auto source = newSource("kestrel_core.modulation_source_atom", SOURCE);
    const auto other = newSource("kestrel_core.modulation_source_atom", OTHER_SOURCE);
    const auto nameable =
        newSource("kestrel_common_atoms.nameable_modulation_source_atom", NAMEABLE);
    const auto value = newCoreObject<core::DecimalValueAtom>(schemaModel(), "decimal_value_atom", VALUE);
    const auto mapping = newMapping(MAPPING, source.get());
    source->insertIntoModulationMappings(mapping.get(), 0);
    // The only other reference to this mapping is a temporary that ends with the statement, so
    // from then on the source's list alone keeps it. That makes its deletion visible when the list
    // is emptied later.
    source->insertIntoModulationMappings(newMapping(SECOND_MAPPING, source.get()).get(), 1);
    other->insertIntoAuxiliaryModulationMappings(mapping.get(), 0);
    value->insertIntoModulationMappings(mapping.get(), 0);
    nameable->insertIntoModulationMappings(newMapping(NAMEABLES_MAPPING, nameable.get()).get(), 0);
    nameable->insertIntoAuxiliaryModulationMappings(mapping.get(), 0);
    add(*source);
    add(*other);
    add(*nameable);
    add(*value);
    return holder;
}

/// The id of a node's object; "#none" without one.
std::string idOfNode(const core::EngineObjectNode* node)
{
    // Both the node and its object are tested, so a record without a child still gives a readable
    // line instead of a crash.
    return node != nullptr && node->getObject() != nullptr ? idOf(node->getObject()->getModelObject()) : "#none";
}

/// The child-list and deletion records of log, in order: "#<holder> add <list> <index> #<mapping>", "#<holder>
/// remove ...", "#<holder> clear <list>", "delete #<object>".
std::vector<std::string> childRecords(const node_test::RecordingNodeManager& log)
{
    std::vector<std::string> lines;
    for (const auto& record : log.records) {
        const std::string holder = idOfNode(record.node) + " ";
        // The list number comes before the index, so an insertion of 60 at position 1 of list 0
        // under holder 10 reads "#10 add 0 1 #60".
        const std::string place = std::to_string(record.childList) + " " + std::to_string(record.index) + " ";
        switch (record.kind) {
        case Kind::ADD_CHILD: lines.push_back(holder + "add " + place + idOfNode(record.child)); break;
        case Kind::REMOVE_CHILD: lines.push_back(holder + "remove " + place + idOfNode(record.child)); break;
        // Emptying concerns the whole list, so the line has no index and no child.
        case Kind::CLEAR_CHILDREN: lines.push_back(holder + "clear " + std::to_string(record.childList)); break;
        case Kind::DELETE_NODE: lines.push_back("delete " + idOfNode(record.node)); break;
        // Setting messages are left out here; the settings test reads them through takeMessages
        // instead.
        case Kind::MESSAGE: break;
        }
    }
    return lines;
}

// Runs each test against a fresh document from newModulationMappingsDocument, served over the
// session of the base fixture. Nodes do not exist until a test asks for them with makeNodes, which
// lets a test look at the same request with and without a node. The fixture installs the node
// factories, and its destructor takes the source's one out again.
class ModulationMappingsTest : public NodeFamilySessionTest {
protected:
    ModulationMappingsTest() : NodeFamilySessionTest(&newModulationMappingsDocument, HOLDER_ID)
    {
        core::installModulationNodeFactories();
    }
    ~ModulationMappingsTest() override { core::installNodeFactory("kestrel_core.modulation_source_atom", nullptr); }

    const core::ModulationSourceAtomNode& sourceNode(std::int32_t id) const
    {
        // Call this on the document thread and only after makeNodes has covered the id, because
        // the node pointer is dereferenced unchecked.
        return dynamic_cast<const core::ModulationSourceAtomNode&>(*object<core::EngineObject>(id).getNode());
    }
    core::EngineObjectNode* nodeOf(std::int32_t id) const { return object<core::EngineObject>(id).getNode(); }
    /// What record queued, the records of the list edits and deletions, after clearing the log.
    std::vector<std::string> recordsOf(ModelObject& record)
    {
        // The log is cleared and read on the document thread, with the request served in between.
        // What it holds afterwards belongs to this one record, and it stays there for a caller
        // that also wants mLog.lines.
        mSession.onDocumentThread([&] { mLog.clear(); });
        sendAndServe(record);
        std::vector<std::string> lines;
        mSession.onDocumentThread([&] { lines = childRecords(mLog); });
        return lines;
    }
};

// Sends each setting first to a mapping without a node and then to the same mapping with one. The
// rows run in order over one mapping, so the final model values checked at the end depend on which
// row comes last for each setting.
TEST_F(ModulationMappingsTest, EverySettingFromTheFrontEndReachesTheNodeAsExactlyOneMessage)
{
    constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
    constexpr std::int32_t LONGEST = core::DeviceModulationMappingNode::MAX_RELATIVE_DELAY;
    const auto set = [](const char* className, std::int32_t memberId, const char* field, auto value) {
        return change(className, MAPPING, memberId, field, value);
    };
    // A message is written as its number and its value: "3 64" is a delay of 64. In these rows 0
    // stands for the amount, 1 for the transfer function, 2 for enabled, 3 for the delay and 4 for
    // polyphony.
    struct Row {
        std::string name;
        SmartPtr<ModelObject> record;
        std::string message;   // empty: refused, with this report
        std::string report;
    };
    // Repeated values are listed on purpose: an unchanged amount, NaN over NaN and a second
    // "disabled" must each still send a message. A delay of -5 reaches the node as 0, while one
    // past the longest is refused and sends nothing. The accepted longest delay therefore remains
    // the last one set.
    std::vector<Row> rows = {
        {"amount", set("double_value_change_request", MappingClass::AmountAttributeDefinition::ID, "value", 0.5),
         "0 0.500000", ""},
        {"the same amount", set("double_value_change_request", MappingClass::AmountAttributeDefinition::ID, "value", 0.5),
         "0 0.500000", ""},
        {"NaN", set("double_value_change_request", MappingClass::AmountAttributeDefinition::ID, "value", NAN_VALUE),
         "0 nan", ""},
        {"NaN over NaN",
         set("double_value_change_request", MappingClass::AmountAttributeDefinition::ID, "value", NAN_VALUE), "0 nan",
         ""},
        {"disabled", set("bool_value_change_request", MappingClass::ModulationEnabledAttributeDefinition::ID, "value",
                         false),
         "2 false", ""},
        {"disabled again", set("bool_value_change_request", MappingClass::ModulationEnabledAttributeDefinition::ID,
                               "value", false),
         "2 false", ""},
        {"delay", set("int32_value_change_request", MappingClass::RelativeDelayAttributeDefinition::ID, "value", 64),
         "3 64", ""},
        {"negative delay",
         set("int32_value_change_request", MappingClass::RelativeDelayAttributeDefinition::ID, "value", -5), "3 0", ""},
        {"longest delay",
         set("int32_value_change_request", MappingClass::RelativeDelayAttributeDefinition::ID, "value", LONGEST),
         "3 1048576", ""},
        {"delay past the longest",
         set("int32_value_change_request", MappingClass::RelativeDelayAttributeDefinition::ID, "value", LONGEST + 1),
         "", "Invalid value 1048577 for attribute relative_delay"},
        {"polyphonic", set("bool_value_change_request", MappingClass::IsPolyphonicAttributeDefinition::ID, "value", true),
         "4 true", ""},
    };
    // Each value's number, not its place in the enumeration.
    const struct {
        // Linear, number 0, comes last, and that is why the model is expected to hold 0 at the
        // end.
        const char* name;
        std::int32_t number;
    } shapes[] = {{"rectify_pos", 6}, {"rectify_neg", 7},     {"abs_linear", 2}, {"inv_abs_linear", 3},
                  {"cubic", 4},       {"inv_cubic", 5},       {"linear", 0}};
    for (const auto& shape : shapes) {
        rows.push_back({shape.name,
                        set("enum_value_change_request", MappingClass::TransferFunctionAttributeDefinition::ID,
                            "enum_value_id", shape.number),
                        "1 " + std::to_string(shape.number), ""});
    }
    // The first pass shows that the model takes every accepted setting with no node to tell. The
    // second starts from the values the first one left, so its result does not rest on a fresh
    // mapping.
    for (const bool withNode : {false, true}) {
        SCOPED_TRACE(withNode ? "with a node" : "without a node");
        if (withNode) {
            makeNodes({MAPPING});
        }
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            ::testing::internal::CaptureStderr();
            sendAndServe(*row.record);
            // Fetching the text also ends the capture. It has to happen for accepted rows too, or
            // the next row could not start a new one.
            const std::string errors = ::testing::internal::GetCapturedStderr();
            if (row.message.empty()) {
                EXPECT_THAT(errors, ::testing::HasSubstr(row.report));
            }
            // Nothing is expected in two cases: no node exists yet, or the value is refused.
            // Comparing the whole list also catches a message sent twice.
            const std::vector<std::string> expected =
                withNode && !row.message.empty() ? std::vector<std::string>{row.message} : std::vector<std::string>{};
            EXPECT_EQ(takeMessages(), expected);
        }
        mSession.onDocumentThread([&] {
            const auto& mapping = object<core::DeviceModulationMapping>(MAPPING);
            // NaN is unequal to itself, so EXPECT_EQ could not check this value.
            EXPECT_TRUE(std::isnan(mapping.getAmount()));
            EXPECT_FALSE(mapping.getModulationEnabled());
            // The refused 1048577 must not have replaced the 1048576 accepted just before it.
            EXPECT_EQ(mapping.getRelativeDelay(), LONGEST);
            EXPECT_TRUE(mapping.getIsPolyphonic());
            EXPECT_EQ(core::integerOf(mapping.getTransferFunction()), 0);
        });
    }
}

// Tries insertions that lack one required member and a change of an existing mapping's source,
// then an insertion that leaves out only optional members. All of them go through one session,
// which must go on serving after each refusal.
TEST_F(ModulationMappingsTest, AMappingReadsOnlyWholeAndItsSourceStaysTheOneItWasReadWith)
{
    // A complete mapping with id 50. Each case below changes its own copy of this text, so exactly
    // one thing is wrong at a time.
    const std::string data = mappingData(50, OTHER_SOURCE);
    const auto missing = [](const char* member) {
        return std::string("Required property ") + member + " in class kestrel_core.device_modulation_mapping not found.";
    };
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        std::string report;
    } refused[] = {
        {"without an amount", mFamily.insertData(withMember(data, "amount(3611)", "")), missing("amount")},
        {"without polyphony", mFamily.insertData(withMember(data, "is_polyphonic(3638)", "")), missing("is_polyphonic")},
        {"without a source", mFamily.insertData(withMember(data, "source(3635)", "null")),
         "Null value is not allowed for relationship source in class kestrel_core.device_modulation_mapping."},
        {"a new source", RecordBuilder("set_pointer_value_to_object_change_request")
                             .set("object_id", MAPPING)
                             .set("property_id", MappingClass::SourceRelationshipDefinition::ID)
                             .set("to_object_id", OTHER_SOURCE)
                             .build(),
         "source is not settable"},
    };
    // Three of these refused records carry id 50, the same id as the accepted insertion
    // afterwards, so a refusal must leave no object behind under it.
    for (const auto& bad : refused) {
        SCOPED_TRACE(bad.name);
        ::testing::internal::CaptureStderr();
        sendAndServe(*bad.record);
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr(bad.report));
    }
    // The two optional members are removed, so the mapping is read with their defaults: enabled,
    // and transfer function 0.
    sendAndServe(*mFamily.insertData(
        withMember(withMember(data, "modulation_enabled(11481)", ""), "transfer_function(11338)", "")));
    mSession.onDocumentThread([&] {
        // The refused pointer change named source 11, yet mapping 20 must still have source 10.
        EXPECT_EQ(object<core::DeviceModulationMapping>(MAPPING).getSource(), &object(SOURCE));
        const auto& read = object<core::DeviceModulationMapping>(50);
        EXPECT_TRUE(read.getModulationEnabled());
        EXPECT_EQ(core::integerOf(read.getTransferFunction()), 0);
        EXPECT_EQ(read.getSource(), &object(OTHER_SOURCE));
    });
}

// The lists are filled in the model before any node exists, so the nodes of the holders must pick
// them up when they are made. The same node address is then expected in every list that names
// mapping 20.
TEST_F(ModulationMappingsTest, ASourceMadeLaterTakesBothListsAndEachMappingHasOneNode)
{
    // Two other holders of mapping 20 stand ahead of its owner, so the owner's node is asked for
    // after theirs.
    makeNodes({OTHER_SOURCE, VALUE, SOURCE, NAMEABLE});
    mSession.onDocumentThread([&] {
        // The plain and the nameable source must both be served by the same processor creator,
        // although their classes differ.
        for (const std::int32_t id : {SOURCE, NAMEABLE}) {
            SCOPED_TRACE(id);
            const auto& node = sourceNode(id);
            ASSERT_FALSE(node.getProcessors().empty());
            EXPECT_EQ(node.getDescription()->creator,
                      &engine::ProcessorCreatorSingleton<core::ModulationSourceAtomProcessor>::instance());
        }
        const auto& source = sourceNode(SOURCE);
        // These sizes are asserted, not just expected, because the at calls that follow need the
        // entries to exist.
        ASSERT_EQ(source.getMappings().size(), 2u);
        EXPECT_EQ(source.getMappings().at(0), nodeOf(MAPPING));
        EXPECT_EQ(source.getMappings().at(1), nodeOf(SECOND_MAPPING));
        // Owned and auxiliary mappings are separate lists: source 10 owns two mappings but lists
        // none as auxiliary.
        EXPECT_TRUE(source.getAuxiliaryMappings().empty());
        const auto& nameable = sourceNode(NAMEABLE);
        ASSERT_EQ(nameable.getMappings().size(), 1u);
        EXPECT_EQ(nameable.getMappings().at(0), nodeOf(NAMEABLES_MAPPING));
        ASSERT_EQ(nameable.getAuxiliaryMappings().size(), 1u);
        EXPECT_EQ(nameable.getAuxiliaryMappings().at(0), nodeOf(MAPPING));
        ASSERT_EQ(sourceNode(OTHER_SOURCE).getAuxiliaryMappings().size(), 1u);
        EXPECT_EQ(sourceNode(OTHER_SOURCE).getAuxiliaryMappings().at(0), nodeOf(MAPPING));
        const auto* mapping = dynamic_cast<const core::DeviceModulationMappingNode*>(nodeOf(MAPPING));
        ASSERT_NE(mapping, nullptr);
        // Sources 11 and 13 list this mapping too, but the source link must lead to the node of
        // its owner.
        EXPECT_EQ(mapping->getSourceNode(), &source);
        EXPECT_EQ(mapping->getSettings().amount, 0.25F);
        EXPECT_TRUE(mapping->getSettings().enabled);
    });
}

// Applies a chain of list edits, each starting from the lists the previous one left. For each it
// checks the record queued for the node and its place relative to the model's own announcement.
TEST_F(ModulationMappingsTest, EveryListEditQueuesItsRecordInItsHoldersListAroundTheModelsEdit)
{
    // The model's relationship ids go into the requests, while the expected lines show the node's
    // list numbers: 0 for owned mappings and for the value's, 1 for auxiliary ones.
    constexpr std::int32_t OWNED = SourceClass::ModulationMappingsRelationshipDefinition::ID;
    constexpr std::int32_t AUXILIARY = SourceClass::AuxiliaryModulationMappingsRelationshipDefinition::ID;
    constexpr std::int32_t VALUES = core::ValueAtomClass::ModulationMappingsRelationshipDefinition::ID;
    const std::initializer_list<std::int32_t> holders = {SOURCE, OTHER_SOURCE, VALUE, NAMEABLE};
    makeNodes(holders);
    mSession.onDocumentThread([&] {
        for (const std::int32_t id : holders) {
            // As a model listener the log notes the model's announcements among the node records,
            // and only this shows which of the two came first.
            object(id).addModelChangeListener(&mLog);
        }
    });
    // Goes between 20 and 21, so source 10 then owns 20, 60 and 21 in that order.
    const auto inserted = RecordBuilder("insert_item_from_JSON_data_change_request")
                              .set("object_id", SOURCE)
                              .set("relationship_id", OWNED)
                              .set("insert_index", 1)
                              .set("object_data", String(mappingData(60, SOURCE).c_str()))
                              .build();
    // Each edit's records with the holder's id, then the log's lines: records and the model's announcements.
    const struct {
        // The order of these cases matters. Source 11 goes from 20 to 20, 60, then to 60 alone,
        // then to nothing; source 13's auxiliary list becomes 60, 20. Insertions are announced
        // before their node record and removals after it. Emptying a list that is already empty
        // still queues a clear, but the model then announces no "emptied".
        const char* name;
        SmartPtr<ModelObject> record;
        std::vector<std::string> records;
        std::vector<std::string> lines;
    } edits[] = {
        {"a new owned mapping", inserted, {"#10 add 0 1 #60"}, {"added #60", "add 0 1 #60"}},
        {"listed by the other source", insertionOfId(OTHER_SOURCE, AUXILIARY, 60, 1), {"#11 add 1 1 #60"},
         {"added #60", "add 1 1 #60"}},
        {"modulating the value", insertionOfId(VALUE, VALUES, 60, 1), {"#12 add 0 1 #60"}, {"added #60", "add 0 1 #60"}},
        {"listed by the nameable source", insertionOfId(NAMEABLE, AUXILIARY, 60, 0), {"#13 add 1 0 #60"},
         {"added #60", "add 1 0 #60"}},
        {"no longer by the other source", removal(OTHER_SOURCE, AUXILIARY, 0), {"#11 remove 1 0 #20"},
         {"remove 1 0 #20", "removed #20"}},
        // The removal, which drops the mapping's last reference, comes after its record.
        {"the nameable source's own", removal(NAMEABLE, OWNED, 0), {"#13 remove 0 0 #22"},
         {"remove 0 0 #22", "removed #22"}},
        {"the other source emptied", emptying(OTHER_SOURCE, AUXILIARY), {"#11 clear 1"}, {"clear 1", "emptied"}},
        {"the other source emptied again", emptying(OTHER_SOURCE, AUXILIARY), {"#11 clear 1"}, {"clear 1"}},
        {"the nameable source emptied", emptying(NAMEABLE, OWNED), {"#13 clear 0"}, {"clear 0"}},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        // This call clears the log first, so the lines compared next come from this edit alone.
        EXPECT_EQ(recordsOf(*edit.record), edit.records);
        mSession.onDocumentThread([&] { EXPECT_EQ(mLog.lines, edit.lines); });
    }
    mSession.onDocumentThread([&] {
        // Source 11 dropped mapping 20 from its list, but its owner, the value and source 13 still
        // hold it.
        const ModelObject* mapping = mSession.client->getObjectById(MAPPING);
        ASSERT_NE(mapping, nullptr) << "the other source's removal keeps it alive";
        EXPECT_EQ(mapping->getOwner(), &object(SOURCE));
    });
    // The owned list goes; its mappings that others still list live on without an owner, with their nodes.
    EXPECT_EQ(recordsOf(*emptying(SOURCE, OWNED)), (std::vector<std::string>{"#10 clear 0", "delete #21"}));
    mSession.onDocumentThread([&] {
        // Of 20, 60 and 21 only 21 stood in no other list, so only its node is deleted. Source 13
        // still lists 60 and 20.
        EXPECT_EQ(mLog.lines, (std::vector<std::string>{"clear 0", "emptied"}));
        const auto& nameable = object<core::ModulationSourceAtom>(NAMEABLE);
        // Asserted before the loop, which reads the items at 0 and 1 without a further check.
        ASSERT_EQ(nameable.getAuxiliaryModulationMappingsCount(), 2u);
        for (std::size_t index = 0; index < 2; ++index) {
            const auto& mapping = dynamic_cast<const core::EngineObject&>(*nameable.getAuxiliaryModulationMappingsItem(index));
            EXPECT_EQ(mapping.getOwner(), nullptr) << index;
            EXPECT_NE(mapping.getNode(), nullptr) << index;
        }
        // Undoes the registration above, so that the objects no longer report to the log once the
        // test is over.
        for (const std::int32_t id : holders) {
            object(id).removeModelChangeListener(&mLog);
        }
    });
}

/// A value atom's node that lists its mappings' nodes: the modulated value the mapping nodes answer to.
core::EngineObjectNode* newValueNode(core::EngineObject& object)
{
    return new modulation_test::ListingValueNode(&object);
}

/// mapping, owned by source, listed by other among its auxiliary mappings and by value; the lists hold it.
ModelObject* insertedMapping(core::ModulationSourceAtom& source, core::ModulationSourceAtom& other,
                             core::ValueAtom& value, const SmartPtr<ModelObject>& mapping)
{
    // The owner's list comes first, so the mapping already has its owner when the other two list
    // it.
    source.insertIntoModulationMappings(mapping.get(), 0);
    other.insertIntoAuxiliaryModulationMappings(mapping.get(), 0);
    value.insertIntoModulationMappings(mapping.get(), 0);
    // The caller passes a temporary reference, so this plain pointer is valid only as long as one
    // of the lists keeps the mapping.
    return mapping.get();
}

// Takes a mapping's holders away one after another: first its owner, then the value, then the
// other source. The node of the mapping must survive the first two steps with its address
// unchanged and lose its link to the owner's node. No audio thread runs here; the test applies
// each batch itself.
TEST(ModulationSourceDeletionTest, ASourceGoesWhileOthersListItsMappingWhoseNodeGoesOnceAfterTheLastHolder)
{
    orrery::core::Model& model = schemaModel();
    const node_test::NodeEditsEnabled edits;
    FrontEndBatches manager;
    core::NodeManager::setRunning(&manager);
    const core::NodeManager::CurrentScope current(&manager);
    core::installModulationNodeFactories();
    core::installNodeFactory("kestrel_core.value_atom", &newValueNode);
    {
        // The three holders are released by hand inside this block, so nothing in it refers to the
        // model any more when the manager settles.
        auto source = newSource("kestrel_core.modulation_source_atom", SOURCE);
        auto other = newSource("kestrel_core.modulation_source_atom", OTHER_SOURCE);
        auto value = newCoreObject<core::DecimalValueAtom>(model, "decimal_value_atom", VALUE);
        auto* mapping = dynamic_cast<core::EngineObject*>(
            insertedMapping(*source, *other, *value, newMapping(MAPPING, source.get())));
        auto* sourceNode = source->createNode<core::ModulationSourceAtomNode>();
        auto* otherNode = other->createNode<core::ModulationSourceAtomNode>();
        auto* valueNode = value->createNode<modulation_test::ListingValueNode>();
        // As the value's node will take its list from the model.
        valueNode->addChildNode(0, mapping->getNode(), 0);
        // Kept as a plain pointer to compare addresses later. It may be read until the other
        // source goes and takes the mapping with it.
        const auto* mappingNode = dynamic_cast<const core::DeviceModulationMappingNode*>(mapping->getNode());
        ASSERT_NE(mappingNode, nullptr);
        ASSERT_EQ(mappingNode->getSourceNode(), sourceNode);
        // The mapping node holds one link for its owner's node and another for the source that
        // lists it as auxiliary. Both are set here, so the check after the deletion shows a link
        // being cleared and not one that was never made.
        ASSERT_EQ(mappingNode->getAuxiliarySourceNode(), otherNode);
        // One full round: hand over what is queued, apply it as the audio side would, then let the
        // document side handle what comes back.
        const auto tick = [&manager] {
            manager.publish();
            manager.applyPublishedBatchesRtSafe();
            manager.deliverComponentMessages();
        };

        source = nullptr;   // its node's deletion is queued, and the source goes once the node is released
        tick();
        // The first round applies the deletion and reports it back. Whatever is queued while that
        // report is handled can only be applied in a second round.
        tick();
        // The pointer is still good, because the other source and the value list the mapping. It
        // has lost its owner without getting a new one.
        EXPECT_EQ(mapping->getOwner(), nullptr);
        EXPECT_EQ(mappingNode->getSourceNode(), nullptr) << "no link to the deleted source's node";
        ASSERT_EQ(otherNode->getAuxiliaryMappings().size(), 1u);
        // The address is the one noted before the source went, so the node was neither deleted nor
        // made anew.
        EXPECT_EQ(otherNode->getAuxiliaryMappings().at(0), mappingNode);
        ASSERT_EQ(valueNode->getMappings().size(), 1u);
        EXPECT_EQ(valueNode->getMappings().at(0), mappingNode);
        EXPECT_EQ(valueNode->faults, 0);

        // The value lets go first; then the other source goes, and the mapping with it, after its release.
        value->removeAllModulationMappings();
        // The value's list is already empty, so this drops the last holder. From here on neither
        // mapping nor mappingNode may be used.
        other = nullptr;
        tick();
        // Read before value is reset, since its node belongs to an object that must still exist.
        EXPECT_TRUE(valueNode->getMappings().empty());
        value = nullptr;
    }
    EXPECT_EQ(manager.settle(), 0u);
    // The factories go first and the running manager last, while the local manager object still
    // exists.
    core::installNodeFactory("kestrel_core.value_atom", nullptr);
    core::installNodeFactory("kestrel_core.modulation_source_atom", nullptr);
    core::NodeManager::setRunning(nullptr);
}

} // namespace
} // namespace kst::model_test
