// A document served to the client over TCP whose weak links name objects that the front end's removal then
// deletes, mostly with their owner: a track group with a track in it, or a MIDI destination of the document. What
// the document thread does afterwards with the holder of the link (writing the document, or the front end's removal
// of the list's first item, which the client takes hold of) must meet no freed object (ASan, UBSan), and the link
// no longer names what went.
#include "engine/model/core/DestinationIoBusBase.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/MidiTimecodeComponentBase.h"
#include "engine/model/core/MixerModuleBase.h"
#include "engine/model/core/PermanentAutomationLaneBase.h"
#include "engine/model/core/SendAudioSourceBase.h"
#include "engine/model/core/SendModuleBase.h"
#include "engine/model/core/SourceSelectorBase.h"
#include "engine/model/core/TrackGroup.h"
#include "engine/model/core/TransportBase.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/DocumentRootSession.h"
#include "tools/frontend/tests/ListEditRequests.h"
#include "engine/model/tests/ReadJson.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/track/Track.h"


#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;

constexpr std::int32_t LINKING_TRACK = 3000;
constexpr std::int32_t LINKED_TRACK = 3001;
constexpr std::int32_t LINKED_GROUP = 3002;
constexpr std::int32_t LINKING_SEND = 3003;
constexpr std::int32_t LINKED_MIDI_DESTINATION = 3004;
constexpr std::int32_t LINKING_LANE = 3005;

/// What the document thread does with the link's holder once its target went.
enum class Read { WRITE, LIST_EDIT };

struct Case {
    const char* name;
    /// The weak relationship, and the holder of the link in a document whose top group holds track A and a group
    /// holding track B.
    const char* relationship;
    /// The relationship is a list, which the front end may edit by index.
    bool list;
    std::function<ModelObject&(core::KestrelDocument&)> holder;
    /// Links the holder to what goes.
    std::function<void(core::KestrelDocument&)> link;
    /// The target goes with the group rather than as a MIDI destination of the document.
    bool withTheGroup = true;
};

/// The case's relationship, for the test's parameter.
void PrintTo(const Case& row, std::ostream* os)
{
    *os << row.relationship;
}

template <typename T>
T& as(ModelObject* object)
{
    return dynamic_cast<T&>(*object);
}

core::Track& linkingTrack(core::KestrelDocument& document)
{
    return as<core::Track>(as<core::TrackGroup>(document.getTrackGroup()).getOwnedMainTracksItem(0));
}
core::Track& linkedTrack(core::KestrelDocument& document)
{
    auto& group = as<core::TrackGroup>(as<core::TrackGroup>(document.getTrackGroup()).getOwnedMainTracksItem(1));
    return as<core::Track>(group.getOwnedMainTracksItem(0));
}
ModelObject& sendOutput(core::KestrelDocument& document)
{
    return *as<core::SendModuleBase>(as<core::MixerModuleBase>(linkingTrack(document).getMixer()).getSendsItem(0))
                .getSendOutput();
}

const Case CASES[] = {
    {"TrackMixersToMuteFrom", "track_mixers_to_mute_from", true, sendOutput,
     [](auto& d) {
         as<core::SendAudioSourceBase>(&sendOutput(d)).insertIntoTrackMixersToMuteFrom(linkedTrack(d).getMixer(), 0);
     }},
    {"Sources", "sources", true, [](auto& d) -> ModelObject& { return *linkingTrack(d).getInputSummationPoint(); },
     [](auto& d) {
         as<core::DestinationIoBusBase>(linkingTrack(d).getInputSummationPoint())
             .insertIntoSources(linkedTrack(d).getPostFaderSource(), 0);
     }},
    {"SelectedEngineDestinations", "selected_engine_destinations", true,
     [](auto& d) -> ModelObject& { return *d.getMidiTimecodeComponent(); },
     [](auto& d) {
         as<core::MidiTimecodeComponentBase>(d.getMidiTimecodeComponent())
             .insertIntoSelectedEngineDestinations(d.getDirectMidiNoteDestinationsItem(0), 0);
     },
     false},
    {"CurrentTimeline", "current_timeline", false, [](auto& d) -> ModelObject& { return *d.getTransport(); },
     [](auto& d) {
         auto& group = as<core::TrackGroup>(as<core::TrackGroup>(d.getTrackGroup()).getOwnedMainTracksItem(1));
         as<core::TransportBase>(d.getTransport()).setCurrentTimeline(group.getMasterArrangement());
     }},
    {"AutomationLaneValueAtom", "value_atom", false,
     [](auto& d) -> ModelObject& { return *linkingTrack(d).getAutomationLanesItem(0); },
     [](auto& d) {
         as<core::PermanentAutomationLaneBase>(linkingTrack(d).getAutomationLanesItem(0))
             .setValueAtom(as<core::MixerModuleBase>(linkedTrack(d).getMixer()).getVolume());
     }},
    {"SourceSelectorEngineSource", "engine_source", false,
     [](auto& d) -> ModelObject& { return *linkingTrack(d).getTrackSource(); },
     [](auto& d) {
         as<core::SourceSelectorBase>(linkingTrack(d).getTrackSource())
             .setEngineSource(linkedTrack(d).getPostFaderSource());
     }},
};

class WeakLinkLifetimeTest : public DocumentRootTest, public ::testing::WithParamInterface<std::pair<Case, Read>> {
protected:
    WeakLinkLifetimeTest()
    {
        std::int32_t nextId = 4000;
        const auto made = [&](const char* className, std::int32_t id) {
            return newCompleteObject(schemaModel(), base::core::String("kestrel_core.") + className, id, nextId);
        };
        auto& top = as<core::TrackGroup>(mDocument->getTrackGroup());
        top.insertIntoOwnedMainTracks(made("track", LINKING_TRACK).get(), 0);
        top.insertIntoOwnedMainTracks(made("track_group", LINKED_GROUP).get(), 1);
        as<core::TrackGroup>(top.getOwnedMainTracksItem(1))
            .insertIntoOwnedMainTracks(made("track", LINKED_TRACK).get(), 0);
        core::Track& linking = linkingTrack(*mDocument);
        as<core::MixerModuleBase>(linking.getMixer()).insertIntoSends(made("send_module", LINKING_SEND).get(), 0);
        linking.insertIntoAutomationLanes(made("permanent_automation_lane", LINKING_LANE).get(), 0);
        mDocument->insertIntoDirectMidiNoteDestinations(
            made("direct_midi_note_destination", LINKED_MIDI_DESTINATION).get(), 0);
        GetParam().first.link(*mDocument);
    }

    std::int32_t relationshipId(ModelObject& holder) const
    {
        return holder.getClassDefinition()->getMember(base::core::String(GetParam().first.relationship))->getId();
    }
};

TEST_P(WeakLinkLifetimeTest, TheHolderOfALinkToADeletedObjectMeetsNoFreedObject)
{
    const Case& row = GetParam().first;
    const base::core::String relationship(row.relationship);
    std::size_t linked = 0;
    mSession.onDocumentThread([&] { linked = row.holder(replica()).getRelationship(relationship)->getItemCount(); });
    using Document = core::KestrelDocumentClass;
    sendAndServe(row.withTheGroup
                     ? deletion(mDocument->getTrackGroup()->getObjectId(),
                                core::TrackGroupClass::OwnedMainTracksRelationshipDefinition::ID, 1)
                     : deletion(ROOT_ID, Document::DirectMidiNoteDestinationsRelationshipDefinition::ID, 0));
    ModelObject* holder = nullptr;
    mSession.onDocumentThread([&] {
        holder = &row.holder(replica());
        EXPECT_EQ(holder->getRelationship(relationship)->getItemCount(), row.list ? linked - 1 : 0u)
            << "the link no longer names what went";
    });
    switch (GetParam().second) {
    case Read::WRITE:
        mSession.onDocumentThread([&] { EXPECT_NE(readCompactOf<ModelObject>(replica()), nullptr); });
        break;
    case Read::LIST_EDIT:
        sendAndServe(deletion(holder->getObjectId(), relationshipId(*holder), 0));
        break;
    }
}

std::vector<std::pair<Case, Read>> everyRead()
{
    std::vector<std::pair<Case, Read>> rows;
    for (const Case& row : CASES) {
        rows.emplace_back(row, Read::WRITE);
        if (row.list) {
            rows.emplace_back(row, Read::LIST_EDIT);
        }
    }
    return rows;
}

std::string nameOf(const ::testing::TestParamInfo<std::pair<Case, Read>>& info)
{
    static const char* const READS[] = {"Write", "ListEdit"};
    return std::string(info.param.first.name) + READS[static_cast<int>(info.param.second)];
}

INSTANTIATE_TEST_SUITE_P(Links, WeakLinkLifetimeTest, ::testing::ValuesIn(everyRead()), nameOf);

} // namespace
} // namespace kst::model_test
