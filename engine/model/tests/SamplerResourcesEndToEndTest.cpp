// Single-sample resources, multisample zones and multisample resources between the scripted front end and a client
// over real TCP, with every engine object's node an idle one: the message each setting sends its node, also for an
// unchanged value; the media item a playback path names; the zones' child records in step with the zone list; and
// the engine's own changes of "reverse" and "is_muted" reaching the front end.
#include "engine/sampling/MultisampleResource.h"
#include "engine/sampling/MultisampleZone.h"
#include "engine/sampling/SampleItemReference.h"
#include "engine/sampling/SingleSampleResource.h"

#include "engine/media/SampleMediaItem.h"

#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/tests/ArgumentsText.h"
#include "engine/model/tests/ChildRecordLog.h"
#include "engine/model/tests/DocumentRoot.h"
#include "tools/frontend/tests/ListEditRequests.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/JsonMembers.h"
#include "engine/model/tests/SamplerResourceFamily.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/family/FamilyHolder.h"
#include "engine/model/tests/family/FamilyHolderTestModule.h"

#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/client/tests/DocumentSession.h"
#include "orrery/client/tests/RecordLines.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/ModelObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kst::model_test::sampler {
namespace {

using base::core::SmartPtr;
using base::core::String;
using frontend::RecordBuilder;
using orrery::core::ModelObject;

/// A media item's reference as "item <path>@<number>", none as "none".
std::string itemText(base::core::Object* object)
{
    // The cast gives null both for a null object and for one of another type, so either reads
    // "none". A reference to kit.bin at offset 1048576 reads "item kit.bin@1048576".
    const auto* reference = dynamic_cast<core::SampleItemReference*>(object);
    return reference != nullptr ? "item " + reference->getItem().getPath().toUtf8() + "@" +
                                      std::to_string(reference->getItem().getOffset())
                                : "none";
}

// Ties one document session to one log that stands in as the node manager. Tests send records from
// their own thread through mFamily, and touch the model and the log inside onDocumentThread, so
// that neither is read while the document thread is changing it.
class SamplerResourcesEndToEndTest : public ::testing::Test {
protected:
    // The body runs after the members are built and before SetUp calls createNode, so the factory
    // is in place when the first nodes are made.
    SamplerResourcesEndToEndTest() { core::installNodeFactory("kestrel_core.engine_object", &newIdleNode); }
    // The factory is registered by class name outside the fixture, so it has to be withdrawn here
    // or it would stay for later tests in the process. This body runs before the members, and with
    // them the session, are destroyed.
    ~SamplerResourcesEndToEndTest() override { core::installNodeFactory("kestrel_core.engine_object", nullptr); }

    void SetUp() override
    {
        mSession.start();
        mSession.onDocumentThread([&] {
            for (const std::int32_t id : {SAMPLE, ZONE, MULTISAMPLE}) {
                object<core::EngineObject>(id).createNode<core::EngineObjectNode>();
            }
        });
    }

    /// The recording manager puts no node in a list: the zones go while it is current, so that it gets their
    /// nodes to delete.
    void TearDown() override
    {
        mSession.onDocumentThread([&] { object<core::MultisampleResource>(MULTISAMPLE).removeAllZones(); });
    }

    template <typename T = ModelObject>
    T& object(std::int32_t id) const
    {
        // The id must name an existing object, as the pointer is dereferenced unchecked; an object
        // of another type throws std::bad_cast. To ask whether an object exists at all, call
        // getObjectById directly, as the refusal test does for id 51.
        return dynamic_cast<T&>(*mSession.client->getObjectById(id));
    }

    /// Sends record, serves it and returns the messages it queued as lines "#<object id> <message id> <arguments>".
    std::vector<std::string> messagesOf(const SmartPtr<ModelObject>& record)
    {
        // Drops what SetUp and earlier records left behind, so the returned lines belong to this
        // record alone. It must come before sendAndServe.
        mSession.onDocumentThread([&] { mLog.records.clear(); });
        mFamily.sendAndServe(*record);
        std::vector<std::string> lines;
        mSession.onDocumentThread([&] {
            for (const auto& sent : mLog.records) {
                // The log also holds child list records, which the zone test replays; here they
                // are skipped. A gain of -6 on the sample comes out as "#10 6 double -6.000000":
                // object, message id, then the argument with its type.
                if (sent.kind == node_test::RecordingNodeManager::Kind::MESSAGE) {
                    lines.push_back(idOf(sent.node->getObject()->getModelObject()) + " " +
                                    std::to_string(sent.messageId) + " " +
                                    argumentsText(sent.arguments.get(), itemText));
                }
            }
        });
        return lines;
    }

    // Objects with nodes hand them to the log when they go; so the log and its scope outlive the session.
    const node_test::NodeEditsEnabled mEdits;
    // Plays two parts: as the current node manager it gathers records, and as a listener on the
    // multisample it writes lines, in which node edits and model events stand in one sequence.
    ChildRecordLog mLog;
    const core::NodeManager::CurrentScope mAction{&mLog};
    FamilySession mFamily{sharedSchemaModel(), newDocument(schemaModel()), HOLDER_ID};
    // An alias into mFamily, so it must stay declared after it.
    orrery::client::testing::DocumentSession& mSession = mFamily.session;
};

// The rows run in order on one document, so each builds on the values the earlier ones stored.
// "gain as stored" has to precede "gain", since it relies on the sample still holding 0.0.
TEST_F(SamplerResourcesEndToEndTest, EachSettingFromTheFrontEndReachesTheNodeAlsoWhenUnchanged)
{
    using Sample = core::SingleSampleResourceClass;
    using Zone = core::MultisampleZoneClass;
    // An empty message list is an expectation too: the file offset and the mute must send their
    // nodes nothing. All the records are built before the first one is sent.
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        std::vector<std::string> messages;
    } rows[] = {
        {"gain as stored", change("double_value_change_request", SAMPLE, Sample::GainDbAttributeDefinition::ID, 0.0),
         {"#10 6 double 0.000000"}},
        {"gain", change("double_value_change_request", SAMPLE, Sample::GainDbAttributeDefinition::ID, -6.0),
         {"#10 6 double -6.000000"}},
        {"loop mode", change("enum_value_change_request", SAMPLE, Sample::LoopModeAttributeDefinition::ID, 2),
         {"#10 1 int32 2"}},
        {"root key", change("int32_value_change_request", SAMPLE, Sample::RootKeyAttributeDefinition::ID, 72),
         {"#10 4 int32 72"}},
        {"reverse", change("bool_value_change_request", SAMPLE, Sample::ReverseAttributeDefinition::ID, true),
         {"#10 2 bool true"}},
        {"file offset", change("int64_value_change_request", SAMPLE,
                               Sample::LocalPlaybackPathFileOffsetAttributeDefinition::ID, std::int64_t{4096}),
         {}},
        {"zone logic", change("enum_value_change_request", ZONE, Zone::ZoneLogicAttributeDefinition::ID, 1),
         {"#20 12 int32 1"}},
        {"widest crossfade", change("int32_value_change_request", ZONE, Zone::LowKeyCfAttributeDefinition::ID, 128),
         {"#20 6 int32 128"}},
        {"velocity as stored",
         change("int32_value_change_request", ZONE, Zone::HighVelocityAttributeDefinition::ID, 127),
         {"#20 3 int32 127"}},
        {"parameter", change("double_value_change_request", ZONE, Zone::ZoneParameter2AttributeDefinition::ID, 0.5),
         {"#20 14 double 0.500000"}},
        {"muted", change("bool_value_change_request", ZONE, Zone::IsMutedAttributeDefinition::ID, true), {}},
        {"no resource",
         RecordBuilder("set_pointer_value_to_null_change_request")
             .set("object_id", ZONE)
             .set("property_id", Zone::ResourceRelationshipDefinition::ID)
             .build(),
         {"#20 16 node null"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THAT(messagesOf(row.record), ::testing::ElementsAreArray(row.messages));
    }
    // The messages show what the nodes were told; this shows what the model kept. For the file
    // offset and the mute, which send no message, it is the sole proof that the request arrived.
    mSession.onDocumentThread([&] {
        const auto& sample = object<core::SingleSampleResource>(SAMPLE);
        EXPECT_EQ(sample.getGainDb(), -6.0);
        // Enum values are compared by address: the number 2 sent above must resolve to the one
        // shared PING_PONG object, and 1 for the zone logic to ROUND_ROBIN.
        EXPECT_EQ(sample.getLoopMode(), &core::LoopMode::PING_PONG);
        EXPECT_EQ(sample.getRootKey(), 72);
        EXPECT_EQ(sample.getLocalPlaybackPathFileOffset(), 4096);
        const auto& zone = object<core::MultisampleZone>(ZONE);
        EXPECT_EQ(zone.getZoneLogic(), &core::MultisampleZoneLogic::ROUND_ROBIN);
        EXPECT_EQ(zone.getLowKeyCf(), 128);
        EXPECT_TRUE(zone.getIsMuted());
        EXPECT_EQ(zone.getResource(), nullptr);
    });
}

TEST_F(SamplerResourcesEndToEndTest, APathReachesTheNodeAsTheItemOfItsFileAndNumber)
{
    // The number is what follows the last question mark, so "a?b?12" gives the file "a?b" at 12. A
    // path without one gives offset 0. "take.wav" stands twice because an unchanged path must send
    // its item again.
    const struct {
        const char* path;
        const char* message;
    } rows[] = {
        {"kit.bin?1048576", "#10 0 item kit.bin@1048576"},
        {"a?b?12", "#10 0 item a?b@12"},
        {"take.wav", "#10 0 item take.wav@0"},
        {"take.wav", "#10 0 item take.wav@0"},
        {"", "#10 0 none"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_THAT(messagesOf(change("string_value_change_request", SAMPLE,
                                      core::SingleSampleResourceClass::LocalPlaybackPathAttributeDefinition::ID,
                                      String(row.path))),
                    ::testing::ElementsAre(row.message));
        // The split is made for the node's message alone; the stored property keeps the whole
        // text, number included.
        mSession.onDocumentThread([&] {
            EXPECT_EQ(object<core::SingleSampleResource>(SAMPLE).getLocalPlaybackPath(), String(row.path));
        });
    }
}

TEST_F(SamplerResourcesEndToEndTest, ZoneEditsKeepTheNodesChildListInTheDocumentsOrder)
{
    const std::int32_t zones = core::MultisampleResourceClass::ZonesRelationshipDefinition::ID;
    // Counts up and is not reset, so the zones get the ids 400, 410, 420 and so on, and a removed
    // zone's id does not come back.
    std::int32_t nextId = 40;
    const auto insert = [&](std::int32_t index) {
        const std::int32_t id = nextId++;
        mFamily.sendAndServe(*RecordBuilder("insert_item_from_JSON_data_change_request")
                                  .set("object_id", MULTISAMPLE)
                                  .set("relationship_id", zones)
                                  .set("insert_index", index)
                                  .set("object_data", String(frontend::toJSONLine(*newZone(id * 10)).c_str()))
                                  .build());
        return id * 10;
    };
    const auto remove = [&](std::int32_t index) {
        mFamily.sendAndServe(*removal(MULTISAMPLE, zones, static_cast<std::size_t>(index)));
    };
    const auto removeAll = [&] {
        mFamily.sendAndServe(*emptying(MULTISAMPLE, zones));
    };
    // Two zones come after the resource's node, so that theirs stand in its child list.
    const std::string first = "#" + std::to_string(insert(0));
    const std::string second = "#" + std::to_string(insert(1));
    // The listener joins after the first two inserts and the lines are cleared, so the expected
    // sequence begins with the third zone. The list is then 400, 410.
    mSession.onDocumentThread([&] {
        object(MULTISAMPLE).addModelChangeListener(&mLog);
        mLog.lines.clear();
    });
    // Inserting at 0 gives 420, 400, 410; remove(2) takes out 410; removeAll then clears 420 and
    // 400.
    const std::string inserted = "#" + std::to_string(insert(0));
    remove(2);
    removeAll();
    mSession.onDocumentThread([&] {
        // The last number before the id is the position. On insertion the model event comes before
        // the node's edit, on removal after it. Emptying takes the children out from the back, 400
        // at 1 and then 420 at 0, and reports a single "emptied" at the end.
        EXPECT_THAT(mLog.lines, ::testing::ElementsAre("added " + inserted, "add 0 0 " + inserted,
                                                       "remove 0 2 " + second, "removed " + second,
                                                       "remove 0 1 " + first, "remove 0 0 " + inserted, "emptied"));
    });

    // A seeded run of edits: the child records, applied in order, give the document's order.
    std::mt19937 random(90);
    std::vector<std::string> applied;
    // The zone list is empty at this point, so the replay below can start from an empty vector.
    mSession.onDocumentThread([&] { mLog.records.clear(); });
    for (int step = 0; step < 40; ++step) {
        std::size_t count = 0;
        mSession.onDocumentThread([&] { count = object<core::MultisampleResource>(MULTISAMPLE).getZonesCount(); });
        // Of ten outcomes, 0 to 5 insert, 6 to 8 remove and 9 empties the list. An empty list
        // always takes an insert, which also keeps the removal's modulo from dividing by zero. The
        // generator's sequence is fixed by the C++ standard, so a failing run can be repeated.
        const std::uint32_t choice = random() % 10;
        if (choice < 6 || count == 0) {
            // With three zones the index runs from 0 to 3, where 3 appends.
            insert(static_cast<std::int32_t>(random() % (count + 1)));
        } else if (choice < 9) {
            remove(static_cast<std::int32_t>(random() % count));
        } else {
            removeAll();
        }
    }
    mSession.onDocumentThread([&] {
        std::vector<const core::EngineObjectNode*> children;
        for (const auto& record : mLog.records) {
            if (record.kind == node_test::RecordingNodeManager::Kind::ADD_CHILD) {
                // An index equal to the size is an append; anything larger would form an invalid
                // iterator.
                ASSERT_LE(record.index, children.size());
                children.insert(children.begin() + static_cast<std::ptrdiff_t>(record.index), record.child);
            } else if (record.kind == node_test::RecordingNodeManager::Kind::REMOVE_CHILD) {
                ASSERT_LT(record.index, children.size());
                EXPECT_EQ(children[record.index], record.child);
                children.erase(children.begin() + static_cast<std::ptrdiff_t>(record.index));
            } else {
                // Emptying must arrive as single removals, since the replay has no step for a
                // clear. Records of other kinds pass without effect.
                EXPECT_NE(record.kind, node_test::RecordingNodeManager::Kind::CLEAR_CHILDREN);
            }
        }
        const auto& resource = object<core::MultisampleResource>(MULTISAMPLE);
        // Equal counts keep the index below in range for both lists.
        ASSERT_EQ(children.size(), resource.getZonesCount());
        for (std::size_t index = 0; index < children.size(); ++index) {
            // Nodes are compared by identity, so two zones in swapped places would fail even with
            // equal contents.
            EXPECT_EQ(children[index], dynamic_cast<core::EngineObject&>(*resource.getZonesItem(index)).getNode());
        }
        // Comes before TearDown removes the remaining zones, so that removal is not reported to
        // the log.
        object(MULTISAMPLE).removeModelChangeListener(&mLog);
    });
}

TEST_F(SamplerResourcesEndToEndTest, TheEnginesReverseAndMuteReachTheFrontEndAndTheirSilentSettersDoNot)
{
    // The requests of what the engine sent next, out of a composite or alone.
    const auto received = [&] {
        const SmartPtr<ModelObject> record = mSession.receive();
        std::vector<std::string> lines;
        // With no record received the list stays empty, and the caller's ElementsAre fails on it.
        if (record) {
            orrery::client::testing::appendLines(*record, lines);
        }
        std::vector<std::string> requests;
        for (const std::string& line : lines) {
            if (line != "composite_request") {
                // Strips one level of nesting, so a request inside a composite reads the same as
                // one sent alone.
                requests.push_back(line.rfind("| ", 0) == 0 ? line.substr(2) : line);
            }
        }
        return requests;
    };
    const std::string reverse = std::to_string(SAMPLE) + "/" +
                                std::to_string(core::SingleSampleResourceClass::ReverseAttributeDefinition::ID);
    const std::string muted =
        std::to_string(ZONE) + "/" + std::to_string(core::MultisampleZoneClass::IsMutedAttributeDefinition::ID);
    mSession.onDocumentThread([&] {
        // The silent setter goes first: had it sent a request, that would turn up in what is
        // received next and break the match on the mute alone. The second round swaps the roles of
        // the two properties.
        object<core::SingleSampleResource>(SAMPLE).setReverseSilently(true);
        object<core::MultisampleZone>(ZONE).setIsMutedAndReport(true);
    });
    EXPECT_THAT(received(), ::testing::ElementsAre("bool_value_change_request " + muted + " = true"));
    mSession.onDocumentThread([&] {
        object<core::MultisampleZone>(ZONE).setIsMutedSilently(false);
        object<core::SingleSampleResource>(SAMPLE).setReverseAndReport(false);
    });
    EXPECT_THAT(received(), ::testing::ElementsAre("bool_value_change_request " + reverse + " = false"));
    mSession.onDocumentThread([&] {
        EXPECT_FALSE(object<core::SingleSampleResource>(SAMPLE).getReverse());
        // The mute was true after the first round, so false here shows that the silent setter did
        // store its value.
        EXPECT_FALSE(object<core::MultisampleZone>(ZONE).getIsMuted());
    });
}

TEST_F(SamplerResourcesEndToEndTest, ObjectsOutsideTheSchemaAreRefusedAndMissingTextsTakeTheirDefaults)
{
    const SmartPtr<ModelObject> multisample = newCoreObject(schemaModel(), "multisample_resource", 50);
    // A name other than the default, so that reading "Init" later proves the text was filled in
    // and not carried over.
    dynamic_cast<core::MultisampleResource&>(*multisample).setName(String("Piano"));
    const SmartPtr<ModelObject> zone = newZone(51);
    const struct {
        const char* name;
        SmartPtr<ModelObject> record;
        std::string report;
    } cases[] = {
        {"zone without its low key", mFamily.insertData(withoutMember(*zone, "low_key(1894)")),
         "Required property low_key in class kestrel_core.multisample_zone not found."},
        {"root key past its range",
         change("int32_value_change_request", SAMPLE, core::SingleSampleResourceClass::RootKeyAttributeDefinition::ID,
                200),
         "Invalid value 200 for attribute root_key"},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.name);
        ::testing::internal::CaptureStderr();
        // A refusal shows up as text on stderr, so the capture has to enclose the serving. The
        // session carries on afterwards: the next case and the insertion below use the same one.
        mFamily.sendAndServe(*bad.record);
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr(bad.report));
    }
    mFamily.sendAndServe(*mFamily.insertData(withoutMember(*multisample, "name(3996)")));
    mSession.onDocumentThread([&] {
        // Neither refusal left a trace: the zone was not created, and the root key is still 60 and
        // not 200.
        EXPECT_EQ(mSession.client->getObjectById(51), nullptr);
        EXPECT_EQ(object<core::SingleSampleResource>(SAMPLE).getRootKey(), 60);
        const auto& read = object<core::MultisampleResource>(50);
        EXPECT_EQ(read.getName(), String("Init"));
        EXPECT_EQ(read.getCategory(), String(""));
        EXPECT_EQ(read.getDescription(), String(""));
    });
}

// A plain TEST, as it needs the schema model but no session. GoogleTest runs suites whose names
// end in DeathTest ahead of the others, so before the fixture's tests start their sessions.
TEST(SamplerResourceDeathTest, TheAbstractResourceHasNoInstances)
{
    orrery::core::ClassDefinition* resource = schemaModel().getClass(String("kestrel_core.sampler_resource"));
    ASSERT_NE(resource, nullptr);
    EXPECT_TRUE(resource->isAbstract());
    // The statement runs in a child process, whose stderr must contain this text; the test process
    // itself goes on.
    EXPECT_DEATH(resource->newInstance(), "Cannot allocate an instance of a class that is abstract");
}

} // namespace
} // namespace kst::model_test::sampler
