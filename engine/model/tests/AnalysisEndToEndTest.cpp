// Analysis objects between the scripted front end and a client over real TCP, with the node edits recorded: the
// helpers' update flag and shared-memory slot (against a segment made here as the front end makes it), the
// settings that reach the nodes and those only stored, the members the front end may not change, and what new
// objects and copies hold.
#include "engine/model/core/AnalysisAtom.h"
#include "engine/model/core/CyclicBufferAnalysisComponent.h"
#include "engine/model/core/EngineSharedMemoryHelper.h"
#include "engine/model/core/IntObserverAtom.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/LightweightOscilloscopeAtom.h"
#include "engine/model/core/NoteLedAtom.h"
#include "engine/model/core/OscilloscopeAtom.h"
#include "engine/model/core/PolyphonicObserverAtom.h"
#include "engine/model/core/TriggerLedAtom.h"
#include "engine/model/core/AnalysisDisplays.h"
#include "engine/model/tests/ArgumentsText.h"
#include "engine/model/tests/ChildRecordLog.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/HolderId.h"
#include "engine/model/tests/NodeMessageLines.h"
#include "engine/model/tests/Refusals.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/engine_objects/EngineObjectTestModule.h"
#include "engine/model/tests/engine_objects/HelperOwner.h"
#include "engine/model/tests/family/FamilyHolder.h"
#include "engine/model/tests/family/FamilyHolderTestModule.h"

#include "engine/node/ProcessSharedMemory.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/client/tests/RecordLines.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/EnumValue.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include "base/core/SharedMemory.h"
#include "base/core/SharedMemoryClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using frontend::RecordBuilder;
using orrery::core::ModelObject;

/// The holder's objects, one of each class whose members these tests change, each with its helper.
const char* const CLASSES[] = {
    "spectrum_analyser_component", "spectrum_readout_component", "oscilloscope_atom", "lightweight_oscilloscope_atom",
    "vu_meter_atom", "cyclic_buffer_analysis_component", "int_observer_atom", "trigger_led_atom",
    "polyphonic_observer_atom", "scope_observer_component", "engine_object_test.helper_owner",
};

// A name without a dot is taken to be in kestrel_core: "vu_meter_atom" becomes
// "kestrel_core.vu_meter_atom", while "engine_object_test.helper_owner" stays as it is.
String qualified(const char* className)
{
    const std::string name(className);
    return String((name.find('.') == std::string::npos ? "kestrel_core." + name : name).c_str());
}

/// A new object of the class with its helper, which takes the next id.
SmartPtr<ModelObject> newAnalysisObject(orrery::core::Model& model, const char* className, std::int32_t id)
{
    SmartPtr<ModelObject> object(model.getClass(qualified(className))->newInstance());
    object->initializeProperties();
    object->setObjectId(id);
    std::int32_t helperId = id + 1;
    // Ids for the related objects start at id + 1. The document builder below steps by two, so a
    // class that needed more than one related object would run into the next object's id.
    fillRequiredRelationships(model, *object, helperId);
    return object;
}

// Builds the tree that the session serves. The eleven classes get the even ids 10 to 30 and their
// helpers the odd ids 11 to 31, so HOLDER_ID and the ids of further objects have to lie outside
// that range.
SmartPtr<FamilyHolder> newAnalysisDocument(orrery::core::Model& model)
{
    // Registration comes first because CLASSES names engine_object_test.helper_owner, which
    // newAnalysisObject looks up in the model and dereferences without a check.
    EngineObjectTestModule::registerIn(model);
    SmartPtr<FamilyHolder> holder = FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(HOLDER_ID);
    std::int32_t nextId = 10;
    for (const char* className : CLASSES) {
        SmartPtr<ModelObject> object = newAnalysisObject(model, className, nextId);
        nextId += 2;   // the object and its helper
        if (auto* buffer = dynamic_cast<core::CyclicBufferAnalysisComponent*>(object.get())) {
            auto& definition = *buffer->getClassDefinition();
            // Buffer size and type cannot be changed by request later, so they are set here,
            // before the buffer joins the document. The refusal test expects to find exactly 512
            // and FLOAT afterwards.
            core::CyclicBufferAnalysisComponentClass::BufferSizeAttributeDefinition::in(definition)
                .setValueSilently(*buffer, 512);
            buffer->setBufferTypeAndReport(&core::CyclicBufferType::FLOAT);
        }
        holder->insertIntoObjects(object.get(), holder->getObjectsCount());
    }
    return holder;
}

/// The helper of an object of these classes: every one names its helper "engine_analysis_helper".
ModelObject* helperOf(ModelObject& object)
{
    // Finds the relationship by name, so it needs no C++ type in common among the owners. The
    // result is null when the class has no such one-to-one member; replicaOf dereferences it, so
    // ask for a helper only where there is one.
    auto* relationship = dynamic_cast<orrery::core::OneToOneRelationshipDefinition*>(
        object.getClassDefinition()->getMember(String("engine_analysis_helper")));
    return relationship ? relationship->getValue(object) : nullptr;
}

class AnalysisEndToEndTest : public ::testing::Test {
protected:
    // The factory is installed through a free function and so is not tied to this fixture's
    // lifetime. The destructor puts nullptr back so that later tests do not get idle nodes by
    // accident.
    AnalysisEndToEndTest() { core::installNodeFactory("kestrel_core.engine_object", &newIdleNode); }
    ~AnalysisEndToEndTest() override { core::installNodeFactory("kestrel_core.engine_object", nullptr); }

    void SetUp() override { mSession.start(); }

    /// The replica's object of the class; its helper with helper set. Document thread only.
    ModelObject& replicaOf(const char* className, bool helper = false) const
    {
        // A linear search by qualified class name, which is unambiguous because CLASSES names each
        // class once. A second object of a class would be hidden behind the first.
        FamilyHolder& holder = mFamily.replica();
        for (std::size_t index = 0; index < holder.getObjectsCount(); ++index) {
            ModelObject& object = *holder.getObjectsItem(index);
            if (object.getClassDefinition()->getQualifiedName() == qualified(className)) {
                return helper ? *helperOf(object) : object;
            }
        }
        ADD_FAILURE() << className;
        // A reference must be returned even after the failure was recorded, and the holder is the
        // one object sure to exist. A caller that casts it to another class then gets
        // std::bad_cast rather than a null access.
        return holder;
    }
    std::int32_t idOf(const char* className, bool helper = false) const
    {
        std::int32_t id = 0;
        // The lookup runs on the document thread and the id comes back through a local, which
        // relies on onDocumentThread having finished the call before it returns.
        mSession.onDocumentThread([&] { id = replicaOf(className, helper).getObjectId(); });
        return id;
    }
    void createNodes(const char* className, bool helper)
    {
        mSession.onDocumentThread([&] {
            // With helper set, the node is made for the helper and not for its owner. The two are
            // separate objects, and tests give a node just to the one whose messages they check.
            dynamic_cast<core::EngineObject&>(replicaOf(className, helper)).createNode<core::EngineObjectNode>();
        });
    }

    /// Sends the change of one member, serves it and returns the node messages it queued as lines
    /// "#<object id> <message id> <arguments>".
    template <typename Value>
    std::vector<std::string> change(const char* request, std::int32_t objectId, std::int32_t memberId,
                                    const char* field, Value value)
    {
        // Earlier messages are dropped first, so the returned lines come from this one change. The
        // C++ type of value also matters: it is handed to the record builder as it is, so it has
        // to match the kind of request.
        mSession.onDocumentThread([&] { mNodes.records.clear(); });
        mFamily.sendAndServe(
            *RecordBuilder(request).set("object_id", objectId).set("property_id", memberId).set(field, value).build());
        return messages();
    }
    std::vector<std::string> messages() const
    {
        std::vector<std::string> lines;
        mSession.onDocumentThread([&] { lines = messageLines(mNodes); });
        return lines;
    }

    // Objects with nodes hand them to the recorder when they go; so it and its scope outlive the session.
    const node_test::NodeEditsEnabled mEdits;
    node_test::RecordingNodeManager mNodes;
    const core::NodeManager::CurrentScope mAction{&mNodes};
    // The order of these members matters: mFamily's initializer uses mModel twice, and mSession is
    // a reference into mFamily.
    const SmartPtr<orrery::core::Model> mModel{sharedSchemaModel()};
    FamilySession mFamily{mModel, newAnalysisDocument(*mModel), HOLDER_ID};
    orrery::client::testing::DocumentSession& mSession = mFamily.session;
};

constexpr std::int32_t SHARED_MEMORY_ID = core::EngineSharedMemoryHelperClass::SharedMemoryIdAttributeDefinition::ID;
constexpr const char* NOT_RESOLVED = "Shared memory slot not resolved";

TEST_F(AnalysisEndToEndTest, AHandleGivesTheNodeTheFrontEndsBytesOrNullWithOneLoggedLine)
{
    constexpr std::int32_t BLOCK_SIZE = 4096;
    constexpr std::int32_t INITIAL_BLOCKS = 2;
    constexpr std::int32_t OFFSET = 1000;
    constexpr std::size_t HEADER = base::core::SharedMemoryClient::CHUNK_HEADER_SIZE;
    // The process id in the name keeps test processes that run at the same time from sharing a
    // segment.
    const String name(("analysis-test-" + std::to_string(::getpid())).c_str());
    // The suffix "-1" makes this chunk 1, the one that handles with 1 in their upper bits refer
    // to. It holds 4096 * 2 = 8192 bytes, the header included.
    const SmartPtr<base::core::SharedMemory> chunk =
        base::core::SharedMemory::create(name + "-1", BLOCK_SIZE * INITIAL_BLOCKS);
    auto* chunkBytes = static_cast<std::uint8_t*>(chunk->getAddress());
    // A marker at the first row's slot. Offsets in a handle count from the end of the chunk
    // header, hence HEADER + OFFSET.
    chunkBytes[HEADER + OFFSET] = 0x5A;
    mSession.onDocumentThread([&] {
        // The client gets the same name, block size and block count as the chunk was made with, so
        // both sides agree on where it is and how long it is.
        core::setSharedMemoryClient(SmartPtr<base::core::SharedMemoryClient>(
            new base::core::SharedMemoryClient(name, BLOCK_SIZE, INITIAL_BLOCKS)));
    });
    createNodes("vu_meter_atom", true);
    const std::int32_t helper = idOf("vu_meter_atom", true);
    // The start of the line expected for the helper: message 1 with one pointer argument, printed
    // as "set" or "null".
    const std::string sent = "#" + std::to_string(helper) + " 1 pointer ";

    // The node writes the whole status block at its slot: all of it must lie inside the chunk.
    constexpr auto SLOT = static_cast<std::int32_t>(core::EngineSharedMemoryHelper::SLOT_ACCESS_SIZE);
    // The largest offset at which a whole slot fits: HEADER + LAST_FITTING + SLOT is exactly 8192.
    // One more and the slot's last byte would fall outside the chunk.
    constexpr std::int32_t LAST_FITTING = BLOCK_SIZE * INITIAL_BLOCKS - static_cast<std::int32_t>(HEADER) - SLOT;
    // A handle holds the chunk number from bit 24 up and the offset in the low 24 bits: (1 << 24)
    // | 1000 is chunk 1, offset 1000. The value -1 means no slot and gives null without a log
    // line. The first handle comes back at the end to show that refused handles in between do not
    // spoil a good one.
    const struct {
        const char* name;
        std::int32_t handle;
        bool resolved;
        bool logged;
    } rows[] = {
        {"a slot of chunk 1", (1 << 24) | OFFSET, true, false},
        {"a chunk the front end never made", 5 << 24, false, true},
        {"a slot that ends exactly at the chunk's end", (1 << 24) | LAST_FITTING, true, false},
        {"a slot one byte short of the block", (1 << 24) | (LAST_FITTING + 1), false, true},
        {"a slot whose first word still fits but not the block",
         (1 << 24) | (BLOCK_SIZE * INITIAL_BLOCKS - static_cast<std::int32_t>(HEADER) - 8), false, true},
        {"an offset past the chunk", (1 << 24) | 0xFFFFFF, false, true},
        {"no slot", -1, false, false},
        {"the same slot again", (1 << 24) | OFFSET, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ::testing::internal::CaptureStderr();
        // A message goes out for handles that do not resolve as well: the node is sent null, so it
        // does not keep the address of the previous slot.
        EXPECT_THAT(change("int32_value_change_request", helper, SHARED_MEMORY_ID, "value", row.handle),
                    ::testing::ElementsAre(sent + (row.resolved ? "set" : "null")));
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find(NOT_RESOLVED) != std::string::npos, row.logged) << log;
        // The first and last occurrence coincide when the text is there once, and both are npos
        // when it is absent, so one check serves all rows.
        EXPECT_EQ(log.find(NOT_RESOLVED), log.rfind(NOT_RESOLVED)) << "one line: " << log;
        mSession.onDocumentThread([&] {
            auto& replica = dynamic_cast<core::EngineSharedMemoryHelper&>(replicaOf("vu_meter_atom", true));
            // The id is stored as sent even when it does not resolve. A stored id therefore does
            // not prove that there is an address behind it.
            EXPECT_EQ(replica.getSharedMemoryId(), row.handle);
            auto* slot = static_cast<std::uint8_t*>(replica.getSlotAddress());
            // change() emptied the records beforehand and one message was expected, so the last
            // record is the one for this handle.
            const auto* record = mNodes.records.back().arguments.get();
            EXPECT_EQ(record->getPointer(0), slot) << "the node gets the address the helper keeps";
            if (row.resolved) {
                ASSERT_NE(slot, nullptr);
                // The same slot seen through the mapping made by the test. The two mappings may
                // lie at different addresses, so bytes are compared and not pointers.
                auto* frontEndSlot = chunkBytes + HEADER + (row.handle & 0xFFFFFF);
                EXPECT_EQ(slot[0], frontEndSlot[0]) << "the front end's byte, seen by the engine";
                // Written through the engine's address and read through the other one. For the
                // slot that ends at the chunk's end this is byte 8191, the last of the chunk, so a
                // slot reaching too far would show up here.
                slot[SLOT - 1] = 0xA5;
                EXPECT_EQ(frontEndSlot[SLOT - 1], 0xA5) << "the slot's last byte, seen by the front end";
            }
        });
    }

    // Takes the client out again, both for the check below and so that it does not stay set after
    // this test.
    mSession.onDocumentThread([] { core::setSharedMemoryClient(nullptr); });
    ::testing::internal::CaptureStderr();
    // Offset 8 in chunk 1 lies well inside the chunk, so the null can only come from the missing
    // client. Unlike -1, this handle asks for a slot, so the failure is logged.
    EXPECT_THAT(change("int32_value_change_request", helper, SHARED_MEMORY_ID, "value", (1 << 24) | 8),
                ::testing::ElementsAre(sent + "null"))
        << "no shared memory open";
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr(NOT_RESOLVED));

    const std::int32_t nodeless = idOf("oscilloscope_atom", true);
    // The real handle comes before -1 because -1 is the default: in the opposite order the first
    // change would leave the stored id as it was and prove nothing.
    for (const std::int32_t handle : {std::int32_t{(1 << 24) | OFFSET}, std::int32_t{-1}}) {
        EXPECT_THAT(change("int32_value_change_request", nodeless, SHARED_MEMORY_ID, "value", handle),
                    ::testing::IsEmpty());
        mSession.onDocumentThread([&] {
            auto& replica = dynamic_cast<core::EngineSharedMemoryHelper&>(replicaOf("oscilloscope_atom", true));
            EXPECT_EQ(replica.getSharedMemoryId(), handle) << "stored without a node";
            EXPECT_EQ(replica.getSlotAddress(), nullptr);
        });
    }
}

TEST_F(AnalysisEndToEndTest, TheUpdateFlagReachesTheNodeAndTheOwnerAlsoWhenUnchanged)
{
    constexpr std::int32_t FLAG = core::EngineAnalysisHelperClass::ShouldBeUpdatedByEngineAttributeDefinition::ID;
    constexpr std::int32_t OWNER_MESSAGE = 7;
    const char* const OWNER = "engine_object_test.helper_owner";
    const std::int32_t helper = idOf(OWNER, true);
    const std::string toNode = "#" + std::to_string(helper) + " 0 bool ";
    // The helper's messages to its owner do not pass through the node manager; the test owner
    // collects them itself as "<message id> <flag>".
    const auto ownerMessages = [&] {
        std::vector<std::string> lines;
        mSession.onDocumentThread([&] { lines = dynamic_cast<HelperOwner&>(replicaOf(OWNER)).messages; });
        return lines;
    };

    // This also stores true before there is a node, so the first true in the loop below is already
    // an unchanged value.
    EXPECT_THAT(change("bool_value_change_request", helper, FLAG, "value", true), ::testing::IsEmpty())
        << "no node, no owner message id";
    createNodes(OWNER, true);
    mSession.onDocumentThread([&] {
        auto& replica = dynamic_cast<core::EngineAnalysisHelper&>(replicaOf(OWNER, true));
        // With -1 as its message id the helper tells its owner nothing, which is why the change
        // above leaves no line in the final list.
        EXPECT_EQ(replica.getOwnerMessageId(), -1);
        EXPECT_TRUE(replica.getShouldBeUpdatedByEngine());
        replica.setOwnerMessageId(OWNER_MESSAGE);
    });
    // The first two values equal the one stored and still have to reach both the node and the
    // owner. A shortcut for unchanged values would break this test.
    for (const bool flag : {true, true, false}) {
        EXPECT_THAT(change("bool_value_change_request", helper, FLAG, "value", flag),
                    ::testing::ElementsAre(toNode + (flag ? "true" : "false")));
    }
    // Three lines for the three changes in the loop. A fourth would mean that the change made
    // before the message id was set had reached the owner.
    EXPECT_THAT(ownerMessages(), ::testing::ElementsAre("7 true", "7 true", "7 false"));
}

TEST_F(AnalysisEndToEndTest, SettingsReachTheNodeOnEveryValueOrAreOnlyStored)
{
    const char* const CLASSES_WITH_NODES[] = {"spectrum_analyser_component", "spectrum_readout_component",
                                              "oscilloscope_atom", "lightweight_oscilloscope_atom",
                                              "int_observer_atom", "trigger_led_atom", "polyphonic_observer_atom",
                                              "vu_meter_atom"};
    // The classes whose settings are only stored get nodes too. Without one, an empty message list
    // would not show that the setting itself stays away from the node.
    for (const char* className : CLASSES_WITH_NODES) {
        createNodes(className, false);
    }
    using Analyser = core::SpectrumAnalyserComponentClass;
    constexpr std::int32_t CHANNEL_COUNT = core::ComponentWithChannelCountClass::ChannelCountAttributeDefinition::ID;
    // One double column carries every kind of value, and the loop converts it to the type the
    // request needs. The rows run in order on one document, so repeated members start from the
    // value left before: window function 2 is sent twice and reaches the node twice. The FFT order
    // is the odd one: the node gets 12 or 25 while the object goes on reading -1.
    const struct {
        const char* className;
        const char* request;
        std::int32_t member;
        const char* field;
        double value;
        const char* message;   // "" when the value is only stored
        double stored;
    } rows[] = {
        {"spectrum_readout_component", "int32_value_change_request", Analyser::EffectiveFftOrderAttributeDefinition::ID,
         "value", 12, "2 int32 12", -1},
        {"spectrum_analyser_component", "int32_value_change_request", Analyser::EffectiveFftOrderAttributeDefinition::ID,
         "value", 25, "2 int32 25", -1},
        {"spectrum_analyser_component", "double_value_change_request", Analyser::OverlapAttributeDefinition::ID, "value",
         0.0, "4 double 0.000000", 0.0},
        {"spectrum_analyser_component", "double_value_change_request", Analyser::OverlapAttributeDefinition::ID, "value",
         0.5, "4 double 0.500000", 0.5},
        {"spectrum_analyser_component", "float_value_change_request",
         Analyser::EffectiveFftFallSpeedAttributeDefinition::ID, "value", 0.0, "5 float 0.000000", 0.0},
        {"spectrum_analyser_component", "float_value_change_request",
         Analyser::EffectiveFftFallSpeedAttributeDefinition::ID, "value", 3.0, "5 float 3.000000", 3.0},
        {"spectrum_analyser_component", "enum_value_change_request", Analyser::WindowFunctionAttributeDefinition::ID,
         "enum_value_id", 2, "3 int32 2", 2},
        {"spectrum_analyser_component", "enum_value_change_request", Analyser::WindowFunctionAttributeDefinition::ID,
         "enum_value_id", 2, "3 int32 2", 2},
        {"spectrum_analyser_component", "int32_value_change_request",
         core::AnalysisAtomClass::AbsoluteDelayRelativeToInputAttributeDefinition::ID, "value", 0, "1 int32 0", 0},
        {"oscilloscope_atom", "int32_value_change_request",
         core::AnalysisAtomClass::AbsoluteDelayRelativeToInputAttributeDefinition::ID, "value", 64, "1 int32 64", 64},
        {"oscilloscope_atom", "bool_value_change_request", core::OscilloscopeAtomClass::IsFrozenAttributeDefinition::ID,
         "value", 0, "3 bool false", 0},
        {"oscilloscope_atom", "enum_value_change_request", core::OscilloscopeAtomClass::ADomainAttributeDefinition::ID,
         "enum_value_id", 7, "", 7},
        {"oscilloscope_atom", "enum_value_change_request", core::OscilloscopeAtomClass::BDomainAttributeDefinition::ID,
         "enum_value_id", 1, "", 1},
        {"oscilloscope_atom", "bool_value_change_request",
         core::AnalysisAtomClass::PreventParentFromSleepingAttributeDefinition::ID, "value", 0, "", 0},
        {"lightweight_oscilloscope_atom", "int32_value_change_request",
         core::LightweightOscilloscopeAtomClass::SignalsCountAttributeDefinition::ID, "value", 1, "2 int32 1", 1},
        {"int_observer_atom", "int32_value_change_request", core::IntObserverAtomClass::ValueAttributeDefinition::ID,
         "value", -9, "", -9},
        {"int_observer_atom", "int32_value_change_request",
         core::IntObserverAtomClass::ValueCountAttributeDefinition::ID, "value", 64, "", 64},
        {"trigger_led_atom", "float_value_change_request",
         core::TriggerLedAtomClass::HoldMillisecondsAttributeDefinition::ID, "value", 20.0, "", 20.0},
        {"polyphonic_observer_atom", "int32_value_change_request",
         core::PolyphonicObserverAtomClass::DimensionsAttributeDefinition::ID, "value", 3, "", 3},
        // The meter hears the channel count it measures: mono 1, quad 4, surround_5_1 none, stereo 2.
        {"vu_meter_atom", "enum_value_change_request", CHANNEL_COUNT, "enum_value_id", 2, "3 int32 1", 2},
        {"vu_meter_atom", "enum_value_change_request", CHANNEL_COUNT, "enum_value_id", 4, "3 int32 4", 4},
        {"vu_meter_atom", "enum_value_change_request", CHANNEL_COUNT, "enum_value_id", 5, "3 int32 0", 5},
        {"vu_meter_atom", "enum_value_change_request", CHANNEL_COUNT, "enum_value_id", 3, "3 int32 2", 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.className) + " " + std::to_string(row.member));
        const std::int32_t id = idOf(row.className);
        std::vector<std::string> lines;
        const std::string request(row.request);
        // The conversion has to follow the request, because the record builder gets the value in
        // its C++ type. Enum requests take the last branch: they carry the value's id as an int32.
        if (request == "double_value_change_request") {
            lines = change(row.request, id, row.member, row.field, row.value);
        } else if (request == "float_value_change_request") {
            lines = change(row.request, id, row.member, row.field, static_cast<float>(row.value));
        } else if (request == "bool_value_change_request") {
            lines = change(row.request, id, row.member, row.field, row.value != 0);
        } else {
            lines = change(row.request, id, row.member, row.field, static_cast<std::int32_t>(row.value));
        }
        if (*row.message == '\0') {
            EXPECT_THAT(lines, ::testing::IsEmpty());
        } else {
            // Exactly one message per change, addressed to the object itself. The row holds the
            // part after the id: message number, type and argument.
            EXPECT_THAT(lines, ::testing::ElementsAre("#" + std::to_string(id) + " " + row.message));
        }
        // Comparing doubles exactly is fine here: the whole numbers and 0.5 have exact binary
        // forms, also as floats. Enum members are compared by the id of their value.
        mSession.onDocumentThread([&] { EXPECT_EQ(storedValue(replicaOf(row.className), row.member), row.stored); });
    }
}

TEST_F(AnalysisEndToEndTest, TheFrontEndCannotChangeWhatIsOutOfRangeOrFixedAtCreation)
{
    using Buffer = core::CyclicBufferAnalysisComponentClass;
    // Builds the record without sending it. idOf goes to the document thread for the lookup, so
    // the whole table is put together from the test's own thread first.
    const auto int32Change = [&](const char* className, std::int32_t member, std::int32_t value) {
        return RecordBuilder("int32_value_change_request")
            .set("object_id", idOf(className))
            .set("property_id", member)
            .set("value", value)
            .build();
    };
    // The member id is taken from the readout class but also used for the analyser below, whose
    // class gives the same attribute under its own name in the settings test.
    const std::int32_t fftOrder = core::SpectrumReadoutComponentClass::EffectiveFftOrderAttributeDefinition::ID;
    const std::int32_t signals = core::LightweightOscilloscopeAtomClass::SignalsCountAttributeDefinition::ID;
    const std::int32_t valueCount = core::IntObserverAtomClass::ValueCountAttributeDefinition::ID;
    const std::int32_t dimensions = core::PolyphonicObserverAtomClass::DimensionsAttributeDefinition::ID;
    // The refused values sit just outside the limits: the settings test has 25 accepted as FFT
    // order, 3 as dimensions and 64 as value count. 65 + 256 is 321, whose low byte is 65, so it
    // must be checked before any narrowing to a byte. For range errors the report column names
    // just the attribute.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"buffer size", int32Change("cyclic_buffer_analysis_component", Buffer::BufferSizeAttributeDefinition::ID, 64),
         "The value of the buffer_size attribute cannot be changed"},
        {"buffer type",
         RecordBuilder("enum_value_change_request")
             .set("object_id", idOf("cyclic_buffer_analysis_component"))
             .set("property_id", Buffer::BufferTypeAttributeDefinition::ID)
             .set("enum_value_id", 4)
             .build(),
         "The value of the buffer_type attribute cannot be changed"},
        {"FFT order below -1", int32Change("spectrum_readout_component", fftOrder, -2), "effective_fft_order"},
        {"FFT order above 25", int32Change("spectrum_analyser_component", fftOrder, 26), "effective_fft_order"},
        {"no signals", int32Change("lightweight_oscilloscope_atom", signals, 0), "signals_count"},
        {"five signals", int32Change("lightweight_oscilloscope_atom", signals, 5), "signals_count"},
        {"one value", int32Change("int_observer_atom", valueCount, 1), "value_count"},
        {"value count past a byte", int32Change("int_observer_atom", valueCount, 65 + 256), "value_count"},
        {"no dimensions", int32Change("polyphonic_observer_atom", dimensions, 0), "dimensions"},
        {"four dimensions", int32Change("polyphonic_observer_atom", dimensions, 4), "dimensions"},
    };
    // Two of the objects get nodes, since an empty message list would say nothing if no object in
    // the test had one.
    for (const char* className : {"spectrum_readout_component", "lightweight_oscilloscope_atom"}) {
        createNodes(className, false);
    }
    // Dropped after the nodes are made, so that anything recorded while making them does not count
    // against the refused requests.
    mSession.onDocumentThread([&] { mNodes.records.clear(); });
    expectEachRefused(cases, [this](ModelObject& record) { mFamily.sendAndServe(record); });
    EXPECT_THAT(messages(), ::testing::IsEmpty()) << "a refused value reaches no node";
    mSession.onDocumentThread([&] {
        auto& buffer = dynamic_cast<core::CyclicBufferAnalysisComponent&>(replicaOf("cyclic_buffer_analysis_component"));
        // The size and type given when the document was built. The four values below are the
        // classes' defaults, so none of the refused numbers was stored, clamped or otherwise.
        EXPECT_EQ(buffer.getBufferSize(), 512);
        EXPECT_EQ(buffer.getBufferType(), &core::CyclicBufferType::FLOAT);
        EXPECT_EQ(storedValue(replicaOf("spectrum_readout_component"), fftOrder), -1);
        EXPECT_EQ(storedValue(replicaOf("lightweight_oscilloscope_atom"), signals), 1);
        EXPECT_EQ(storedValue(replicaOf("int_observer_atom"), valueCount), 16);
        EXPECT_EQ(storedValue(replicaOf("polyphonic_observer_atom"), dimensions), 2);
    });
}

TEST_F(AnalysisEndToEndTest, EachPeakHoldResetReachesTheMeterAndNothingGoesBack)
{
    const std::int32_t meter = idOf("vu_meter_atom");
    // Sends the operation as the front end would, so the call takes the whole way through the
    // session and is not made on the meter directly.
    const auto reset = [&] {
        mFamily.sendAndServe(*RecordBuilder("invoke_operation_request")
                                  .set("object_id", meter)
                                  .set("operation_id",
                                       core::VuMeterAtomClass::TellEngineToResetPeakHoldValueOperationDefinition::ID)
                                  .build());
    };
    mSession.onDocumentThread([&] { mNodes.records.clear(); });
    // A reset without a node is lost and not kept for later: three resets are sent in all, but the
    // list below has two entries.
    reset();
    EXPECT_THAT(messages(), ::testing::IsEmpty()) << "no node";
    createNodes("vu_meter_atom", false);
    reset();
    reset();
    // The line ends in a space because the message has no arguments to follow its number.
    const std::string expected = "#" + std::to_string(meter) + " 2 ";
    EXPECT_THAT(messages(), ::testing::ElementsAre(expected, expected));
    // An engine-side change goes out alone: the invocations recorded nothing before it.
    mSession.onDocumentThread([&] {
        // The reporting setter is used on purpose: the client needs one change it is sure to
        // receive, as nothing arriving could also mean that it is merely late.
        dynamic_cast<core::OscilloscopeAtom&>(replicaOf("oscilloscope_atom")).setIsFrozenAndReport(true);
    });
    // Changes arrive in order, so anything the resets had recorded would be the first line instead
    // of this one. The rest of the line, after the object id and slash, is left open.
    EXPECT_THAT(orrery::client::testing::receiveLines(1, [&] { return mSession.receive(); }),
                ::testing::ElementsAre(::testing::StartsWith("bool_value_change_request " +
                                                             std::to_string(idOf("oscilloscope_atom")) + "/")));
}

TEST_F(AnalysisEndToEndTest, DataNamingAnAbstractAnalysisClassIsRefused)
{
    // The class as the JSON line names it, the number in brackets included. It must match the
    // written text exactly, since naming() searches for it.
    const std::string own = "kestrel_core.value_led_atom(189)";
    // Starts from the JSON of a valid object of a concrete class and swaps the class name alone,
    // so the abstract type is the one thing wrong with the data.
    const auto naming = [&](const std::string& className) {
        // Id 90 and its helper's 91 are clear of the document's 10 to 31, so the refusal cannot
        // come from an id already in use.
        std::string data = frontend::toJSONLine(*newAnalysisObject(schemaModel(), "value_led_atom", 90));
        const std::size_t found = data.find(own);
        // Explains the failure should the written form change. The replace below would then throw
        // std::out_of_range, because npos lies past the end of the string.
        EXPECT_NE(found, std::string::npos) << data;
        return RecordBuilder("insert_item_from_JSON_data_change_request")
            .set("object_id", HOLDER_ID)
            .set("relationship_id", FamilyHolderClass::ObjectsRelationshipDefinition::ID)
            .set("insert_index", 0)
            .set("object_data", String(data.replace(found, own.size(), className).c_str()))
            .build();
    };
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        const char* report;
    } cases[] = {
        {"led atom", naming("kestrel_core.led_atom"), "Cannot read an object of abstract type kestrel_core.led_atom."},
        {"analysis atom", naming("kestrel_core.analysis_atom"),
         "Cannot read an object of abstract type kestrel_core.analysis_atom."},
        {"shared-memory analysis atom", naming("kestrel_core.shared_memory_analysis_atom"),
         "Cannot read an object of abstract type kestrel_core.shared_memory_analysis_atom."},
    };
    expectEachRefused(cases, [this](ModelObject& record) { mFamily.sendAndServe(record); });
    // The object is refused as a whole: the holder still has its eleven objects and no partly read
    // one at index 0.
    mSession.onDocumentThread([&] { EXPECT_EQ(mFamily.replica().getObjectsCount(), std::size(CLASSES)); });
}

TEST(AnalysisObjectTest, NewObjectsHoldTheTablesDefaults)
{
    // Values of all kinds are written as doubles: flags as 0 or 1, enums by the id of their value.
    // Some members are read through a class derived from the one that declares them, so inherited
    // defaults are covered too.
    const struct {
        const char* className;
        std::int32_t member;
        double value;
    } rows[] = {
        {"engine_shared_memory_helper", SHARED_MEMORY_ID, -1},
        {"engine_shared_memory_helper", core::EngineAnalysisHelperClass::ShouldBeUpdatedByEngineAttributeDefinition::ID,
         0},
        {"note_observer_atom", core::AnalysisAtomClass::PreventParentFromSleepingAttributeDefinition::ID, 1},
        {"note_observer_atom", core::AnalysisAtomClass::AbsoluteDelayRelativeToInputAttributeDefinition::ID, 0},
        {"int_observer_atom", core::IntObserverAtomClass::ValueAttributeDefinition::ID, 0},
        {"int_observer_atom", core::IntObserverAtomClass::ValueCountAttributeDefinition::ID, 16},
        {"polyphonic_observer_atom", core::PolyphonicObserverAtomClass::DimensionsAttributeDefinition::ID, 2},
        {"trigger_led_atom", core::TriggerLedAtomClass::HoldMillisecondsAttributeDefinition::ID, 100.0},
        {"note_led_atom", core::NoteLedAtomClass::HoldMillisecondsAttributeDefinition::ID, 100.0},
        {"spectrum_analyser_component",
         core::SpectrumReadoutComponentClass::EffectiveFftOrderAttributeDefinition::ID, -1},
        {"spectrum_analyser_component", core::SpectrumAnalyserComponentClass::WindowFunctionAttributeDefinition::ID,
         0},
        {"lightweight_oscilloscope_atom", core::LightweightOscilloscopeAtomClass::SignalsCountAttributeDefinition::ID,
         1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.className) + " " + std::to_string(row.member));
        // No session or manager is involved: what is read is what initializeProperties left,
        // before any request could change it.
        const SmartPtr<ModelObject> object = newAnalysisObject(schemaModel(), row.className, 1);
        EXPECT_EQ(storedValue(*object, row.member), row.value);
    }
    const SmartPtr<ModelObject> helper = newAnalysisObject(schemaModel(), "engine_shared_memory_helper", 1);
    // The owner message id is read through its getter rather than by a member id, so it has no row
    // in the table.
    EXPECT_EQ(dynamic_cast<core::EngineAnalysisHelper&>(*helper).getOwnerMessageId(), -1);
}

TEST(AnalysisObjectTest, ACopyHasNoHelperAndNoDelayButKeepsItsSettings)
{
    const SmartPtr<ModelObject> source = newAnalysisObject(schemaModel(), "oscilloscope_atom", 1);
    auto& scope = dynamic_cast<core::OscilloscopeAtom&>(*source);
    // The delay and the sleeping flag are moved away from their defaults of 0 and true, so the
    // copy shows for each whether it was taken over or reset.
    scope.setAbsoluteDelayRelativeToInput(64);
    scope.setIsFrozen(true);
    scope.setPreventParentFromSleeping(false);
    // Makes sure the source does have a helper; otherwise the null in the copy would prove
    // nothing.
    ASSERT_NE(scope.getEngineAnalysisHelper(), nullptr);

    const SmartPtr<ModelObject> copied = source->copy();
    auto& copy = dynamic_cast<core::OscilloscopeAtom&>(*copied);
    // A copy is not ready for use like a new object: its helper relationship is empty, so code
    // that takes a copy has to check for null before using the helper.
    EXPECT_EQ(copy.getEngineAnalysisHelper(), nullptr);
    // The source holds 64, so 0 means the delay was left out of the copy, while the two flags
    // below come across with their changed values.
    EXPECT_EQ(copy.getAbsoluteDelayRelativeToInput(), 0);
    EXPECT_TRUE(copy.getIsFrozen());
    EXPECT_FALSE(copy.getPreventParentFromSleeping());
}

} // namespace
} // namespace kst::model_test
