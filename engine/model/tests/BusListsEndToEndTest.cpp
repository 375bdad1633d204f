// The lists that the routing's nodes mirror, edited by the scripted front end over real TCP with idle nodes: a
// destination's "sources" reach its node as messages 0 to 2 after the model's edit, with the source's node, made
// first; a send source's "track_mixers_to_mute_from" reach its node as child list 0, a removal and an emptying
// queued before the model's edit.
#include "engine/model/core/DestinationIoBus.h"
#include "engine/model/core/SendAudioSource.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/HolderId.h"
#include "tools/frontend/tests/ListEditRequests.h"
#include "engine/model/tests/NodeLogSession.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/family/FamilyHolder.h"
#include "engine/model/tests/family/FamilyHolderTestModule.h"

#include "tools/frontend/RecordBuilder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using frontend::RecordBuilder;
using orrery::core::ModelObject;

// Sends insert, remove and empty requests for two lists through a session and compares the
// resulting lines with an exact, ordered expectation. A builder fills the holder with both list
// owners and the items to be listed, and a fixture helper attaches a listener to the edited owner
// around each request, so that one result holds the listener's lines and the node's in the order
// they came. Each test edits one list step by step, so the index and item expected at a step
// depend on the steps before it.
constexpr std::int32_t DESTINATION = 10;
constexpr std::int32_t SEND = 20;
constexpr std::int32_t FIRST_SOURCE = 30;
constexpr std::int32_t FIRST_MIXER = 40;
// The relationship ids come from the class definitions, so the requests name the same members as
// the model does.
constexpr std::int32_t SOURCES = core::DestinationIoBusClass::SourcesRelationshipDefinition::ID;
constexpr std::int32_t MIXERS = core::SendAudioSourceClass::TrackMixersToMuteFromRelationshipDefinition::ID;

SmartPtr<FamilyHolder> newBusListsDocument(orrery::core::Model& model)
{
    SmartPtr<FamilyHolder> holder = FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(HOLDER_ID);
    const std::pair<const char*, std::int32_t> objects[] = {
        {"track_audio_destination", DESTINATION},   {"send_audio_source", SEND},
        {"track_post_fader_audio_source", FIRST_SOURCE}, {"track_pre_fader_audio_source", FIRST_SOURCE + 1},
        {"track_mixer_module", FIRST_MIXER},        {"track_mixer_module", FIRST_MIXER + 1},
    };
    // Each object goes in at the current count, that is at the end, which keeps the table's order.
    for (const auto& [className, id] : objects) {
        holder->insertIntoObjects(newCoreObject(model, className, id).get(), holder->getObjectsCount());
    }
    return holder;
}

// The item comes before the index here, while the record sets the index first; both are 32-bit
// integers, so swapped arguments would still compile.
SmartPtr<ModelObject> insertion(std::int32_t object, std::int32_t relationship, std::int32_t item, std::int32_t index)
{
    return RecordBuilder("insert_item_with_id_change_request")
        .set("object_id", object)
        .set("relationship_id", relationship)
        .set("insert_index", index)
        .set("object_id_to_insert", item)
        .build();
}

class BusListsEndToEndTest : public NodeLogSessionTest {
protected:
    BusListsEndToEndTest() : NodeLogSessionTest(&newBusListsDocument, HOLDER_ID) {}

    /// What serving the record queued, with the holder's announcements.
    std::vector<std::string> servedWithAnnouncements(std::int32_t listener, ModelObject& record)
    {
        // The listener is attached just before the record is served and detached after it, so one
        // call's announcements come from this one object and a later call does not attach the log
        // a second time.
        mSession.onDocumentThread([&] { object(listener).addModelChangeListener(&mLog); });
        std::vector<std::string> lines = served(record);
        mSession.onDocumentThread([&] { object(listener).removeModelChangeListener(&mLog); });
        return lines;
    }
};

TEST_F(BusListsEndToEndTest, SourcesReachTheDestinationsNodeAsMessagesWithTheSourcesNodeMadeFirst)
{
    // Plain served attaches no listener, so the empty result says nothing of announcements. The
    // edit itself still takes place: the list now holds #30, which the removal below relies on.
    EXPECT_THAT(served(*insertion(DESTINATION, SOURCES, FIRST_SOURCE, 0)), ::testing::IsEmpty())
        << "without the destination's node nothing is sent and no source node is made";
    createNodes({DESTINATION});
    using ::testing::ElementsAre;
    const std::string second = "node #" + std::to_string(FIRST_SOURCE + 1);
    // Index 0 puts #31 in front of #30, so the list becomes 31, 30. The line reads message 0,
    // index 0, then the node made for the new source.
    EXPECT_THAT(servedWithAnnouncements(DESTINATION, *insertion(DESTINATION, SOURCES, FIRST_SOURCE + 1, 0)),
                ElementsAre("added #" + std::to_string(FIRST_SOURCE + 1), "message 0 0 " + second));
    // Index 1 is now #30. It entered the list before the destination had a node, and making that
    // node later gave the source none, hence the null.
    EXPECT_THAT(servedWithAnnouncements(DESTINATION, *removal(DESTINATION, SOURCES, 1)),
                ElementsAre("removed #" + std::to_string(FIRST_SOURCE), "message 1 1 null"))
        << "the source inserted while the destination had no node has none";
    // The list still holds #31 here, so the emptying is announced; the repeat below finds nothing
    // left to announce.
    EXPECT_THAT(servedWithAnnouncements(DESTINATION, *emptying(DESTINATION, SOURCES)),
                ElementsAre("emptied", "message 2"));
    EXPECT_THAT(servedWithAnnouncements(DESTINATION, *emptying(DESTINATION, SOURCES)), ElementsAre("message 2"))
        << "an empty list announces nothing and still tells the node";
}

TEST_F(BusListsEndToEndTest, MixersToMuteFromReachTheSendsNodeAsChildListZero)
{
    createNodes({SEND});
    using ::testing::ElementsAre;
    const std::string first = "#" + std::to_string(FIRST_MIXER);
    const std::string second = "#" + std::to_string(FIRST_MIXER + 1);
    EXPECT_THAT(servedWithAnnouncements(SEND, *insertion(SEND, MIXERS, FIRST_MIXER, 0)),
                ElementsAre("added " + first, "add 0 0 " + first));
    // The second mixer also goes in at index 0, which moves the first one to index 1 for the
    // removal that follows.
    EXPECT_THAT(servedWithAnnouncements(SEND, *insertion(SEND, MIXERS, FIRST_MIXER + 1, 0)),
                ElementsAre("added " + second, "add 0 0 " + second));
    // The node's line comes before the announcement here, the reverse of an insertion. It reads
    // list 0, index 1, then the removed mixer.
    EXPECT_THAT(servedWithAnnouncements(SEND, *removal(SEND, MIXERS, 1)),
                ElementsAre("remove 0 1 " + first, "removed " + first));
    EXPECT_THAT(servedWithAnnouncements(SEND, *emptying(SEND, MIXERS)), ElementsAre("clear 0", "emptied"));
}

} // namespace
} // namespace kst::model_test
