// Track groups, per-user settings and the synth document in a document root between the scripted front end and a
// client over real TCP: the group's "active" reaches its node every time, its owned lists keep the node's child
// lists in step, each record in its place among the model's announcements, its note channels keep their range;
// the settings keep their players' nodes in step; a synth document is a project root under its own class.
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/PerUserEngineSettings.h"
#include "engine/model/core/SynthDocument.h"
#include "engine/model/core/TrackGroup.h"
#include "engine/model/tests/DocumentRootSession.h"
#include "tools/frontend/tests/ListEditRequests.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using core::TrackGroup;
using core::TrackGroupClass;
using frontend::RecordBuilder;
using orrery::core::ModelObject;
using Kind = node_test::RecordingNodeManager::Kind;

SmartPtr<ModelObject> insertion(std::int32_t ownerId, std::int32_t listId, std::size_t index,
                                ModelObject& item)
{
    return RecordBuilder("insert_item_from_data_change_request")
        .set("object_id", ownerId)
        .set("relationship_id", listId)
        .set("insert_index", static_cast<std::int32_t>(index))
        .set("object_data", frontend::toCompactBinary(item))
        .build();
}

class TrackGroupEndToEndTest : public DocumentRootTest {
protected:
    TrackGroup& group() const { return dynamic_cast<TrackGroup&>(*replica().getTrackGroup()); }
    std::int32_t groupId() const { return mDocument->getTrackGroup()->getObjectId(); }

    std::size_t listCount(std::int32_t listId) const
    {
        auto& list = dynamic_cast<orrery::core::OneToManyRelationshipDefinition&>(
            *group().getClassDefinition()->getMember(listId));
        return list.getItemCount(group());
    }

    /// An object of className as the front end sends one, its required single relationships filled.
    SmartPtr<ModelObject> sentObject(const char* className)
    {
        SmartPtr<ModelObject> object = newObject(className, mNextId++);
        fillRequiredRelationships(schemaModel(), *object, mNextId);
        return object;
    }

private:
    std::int32_t mNextId = 1000;
};

TEST_F(TrackGroupEndToEndTest, ActiveReachesTheGroupsNodeWhetherItChangedOrNot)
{
    const auto send = [&](bool value) {
        sendAndServe(RecordBuilder("bool_value_change_request")
                         .set("object_id", groupId())
                         .set("property_id", TrackGroupClass::ActiveAttributeDefinition::ID)
                         .set("value", value)
                         .build());
    };
    send(false);   // without a node: stored, nothing sent
    mSession.onDocumentThread([&] {
        EXPECT_FALSE(group().getActive());
        EXPECT_TRUE(mLog.records.empty());
        group().createNode<core::EngineObjectNode>();
    });
    for (const bool value : {false, true, true}) {
        SCOPED_TRACE(value);
        mSession.onDocumentThread([&] { mLog.records.clear(); });
        send(value);
        mSession.onDocumentThread([&] {
            EXPECT_EQ(group().getActive(), value);
            ASSERT_EQ(mLog.records.size(), 1u);
            const auto& record = mLog.records[0];
            EXPECT_EQ(record.kind, Kind::MESSAGE);
            EXPECT_EQ(record.node, group().getNode());
            EXPECT_EQ(record.messageId, TrackGroup::ACTIVE_MESSAGE);
            ASSERT_TRUE(record.arguments);
            ASSERT_EQ(record.arguments->getCount(), 1);
            EXPECT_EQ(record.arguments->getBool(0), value);
        });
    }
}

struct OwnedList {
    const char* name;
    std::int32_t id;
    const char* itemClass;
    std::uint32_t childList;
};

const OwnedList OWNED_LISTS[] = {
    {"owned_main_tracks", TrackGroupClass::OwnedMainTracksRelationshipDefinition::ID, "track", 0},
    {"owned_effect_tracks", TrackGroupClass::OwnedEffectTracksRelationshipDefinition::ID, "track", 1},
};

TEST_F(TrackGroupEndToEndTest, OwnedListsKeepTheGroupNodesChildListsInStep)
{
    mSession.onDocumentThread([&] { group().addModelChangeListener(&mLog); });
    for (const bool withNode : {false, true}) {
        if (withNode) {
            mSession.onDocumentThread([&] { group().createNode<core::EngineObjectNode>(); });
        }
        for (const OwnedList& row : OWNED_LISTS) {
            SCOPED_TRACE(std::string(row.name) + (withNode ? " with a node" : " without a node"));
            std::vector<std::string> ids;
            mSession.onDocumentThread([&] { mLog.lines.clear(); });
            for (std::size_t index = 0; index < 3; ++index) {
                const SmartPtr<ModelObject> track = sentObject(row.itemClass);
                ids.push_back(idOf(*track));
                sendUntil(insertion(groupId(), row.id, index, *track),
                          [&] { return listCount(row.id) == index + 1; });
            }
            sendUntil(removal(groupId(), row.id, 2), [&] { return listCount(row.id) == 2; });
            sendUntil(emptying(groupId(), row.id), [&] { return listCount(row.id) == 0; });
            // Emptying an empty list still clears the child list and announces nothing.
            sendAndServe(emptying(groupId(), row.id));

            const std::string list = std::to_string(row.childList);
            std::vector<std::string> expected;
            for (std::size_t index = 0; index < ids.size(); ++index) {
                expected.push_back("added " + ids[index]);
                if (withNode) {
                    expected.push_back("add " + list + " " + std::to_string(index) + " " + ids[index]);
                }
            }
            if (withNode) {
                expected.insert(expected.end(), {"remove " + list + " 2 " + ids[2], "removed " + ids[2],
                                                 "clear " + list, "emptied", "clear " + list});
            } else {
                expected.insert(expected.end(), {"removed " + ids[2], "emptied"});
            }
            mSession.onDocumentThread([&] { EXPECT_EQ(mLog.lines, expected); });
        }
    }
    mSession.onDocumentThread([&] { group().removeModelChangeListener(&mLog); });
}

TEST_F(TrackGroupEndToEndTest, OnlyAnOwnedListMakesTheGroupTheOwnerOfAGroupInIt)
{
    const struct {
        const char* list;
        std::int32_t id;
        bool owns;
    } rows[] = {
        {"tracks", TrackGroupClass::TracksRelationshipDefinition::ID, false},
        {"owned_main_tracks", TrackGroupClass::OwnedMainTracksRelationshipDefinition::ID, true},
    };
    mSession.onDocumentThread([&] { group().createNode<core::EngineObjectNode>(); });
    for (const auto& row : rows) {
        SCOPED_TRACE(row.list);
        const SmartPtr<ModelObject> inner = sentObject("track_group");
        const std::int32_t innerId = inner->getObjectId();
        mSession.onDocumentThread([&] { mLog.records.clear(); });
        sendUntil(insertion(groupId(), row.id, 0, *inner), [&] { return listCount(row.id) == 1; });
        mSession.onDocumentThread([&] {
            auto& list = dynamic_cast<orrery::core::OneToManyRelationshipDefinition&>(
                *group().getClassDefinition()->getMember(row.id));
            ModelObject* received = list.getItem(group(), 0);
            ASSERT_NE(received, nullptr);
            EXPECT_EQ(received->getObjectId(), innerId);
            EXPECT_EQ(received->getOwner() == &group(), row.owns);
            const auto additions = std::count_if(mLog.records.begin(), mLog.records.end(),
                                                 [](const auto& record) { return record.kind == Kind::ADD_CHILD; });
            EXPECT_EQ(additions, row.owns ? 1 : 0) << "only the owned list has child nodes";
        });
    }
    // Released while the log is the current manager, which then deletes the inner group's node with it.
    mSession.onDocumentThread([&] { group().removeAllOwnedMainTracks(); });
}

TEST_F(TrackGroupEndToEndTest, NoteChannelsKeepTheirRange)
{
    const struct {
        const char* name;
        std::int32_t member;
        std::int32_t value;
        std::int32_t stored;
    } rows[] = {
        {"filter, highest", TrackGroupClass::FilterNoteChannelAttributeDefinition::ID, 15, 15},
        {"filter, any", TrackGroupClass::FilterNoteChannelAttributeDefinition::ID, -1, -1},
        {"filter, past the last", TrackGroupClass::FilterNoteChannelAttributeDefinition::ID, 16, -1},
        {"override, highest", TrackGroupClass::OverrideNoteChannelAttributeDefinition::ID, 15, 15},
        {"override, below any", TrackGroupClass::OverrideNoteChannelAttributeDefinition::ID, -2, 15},
        {"override, a byte's wrap", TrackGroupClass::OverrideNoteChannelAttributeDefinition::ID, 256 + 3, 15},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ::testing::internal::CaptureStderr();
        sendAndServe(RecordBuilder("int32_value_change_request")
                         .set("object_id", groupId())
                         .set("property_id", row.member)
                         .set("value", row.value)
                         .build());
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("Request not applied: ") != std::string::npos, row.value != row.stored) << log;
        mSession.onDocumentThread([&] {
            EXPECT_EQ(row.member == TrackGroupClass::FilterNoteChannelAttributeDefinition::ID
                          ? group().getFilterNoteChannel()
                          : group().getOverrideNoteChannel(),
                      row.stored);
        });
    }
}

TEST_F(TrackGroupEndToEndTest, PerUserSettingsKeepTheirPlayersNodesInStep)
{
    using Settings = core::PerUserEngineSettingsClass;
    const SmartPtr<ModelObject> sent = sentObject("per_user_engine_settings");
    const std::int32_t settingsId = sent->getObjectId();
    sendUntil(insertion(ROOT_ID, core::KestrelDocumentClass::PerUserEngineSettingsRelationshipDefinition::ID, 0, *sent),
              [&] { return replica().getPerUserEngineSettingsCount() == 1; });
    core::PerUserEngineSettings* settings = nullptr;
    mSession.onDocumentThread([&] {
        settings = dynamic_cast<core::PerUserEngineSettings*>(replica().getPerUserEngineSettingsItem(0));
        ASSERT_NE(settings, nullptr);
        settings->addModelChangeListener(&mLog);
        mLog.lines.clear();
    });
    ASSERT_NE(settings, nullptr);
    const auto count = [&] { return settings->getFilePreviewPlayersCount(); };
    const auto insert = [&](std::size_t index) {
        const SmartPtr<ModelObject> player = sentObject("file_preview_player");
        sendUntil(insertion(settingsId, Settings::FilePreviewPlayersRelationshipDefinition::ID, index, *player),
                  [&, expected = count() + 1] { return count() == expected; });
        return idOf(*player);
    };

    const std::string early = insert(0);   // without a node: the model alone
    mSession.onDocumentThread([&] { settings->createNode<core::EngineObjectNode>(); });
    const std::string second = insert(1);
    const std::string first = insert(0);
    sendUntil(removal(settingsId, Settings::FilePreviewPlayersRelationshipDefinition::ID, 0),
              [&] { return count() == 2; });
    // A player that has a node already keeps it.
    mSession.onDocumentThread([&] {
        const SmartPtr<ModelObject> player = newObject("file_preview_player", 5000);
        auto& engineObject = dynamic_cast<core::EngineObject&>(*player);
        core::EngineObjectNode* node = engineObject.createNode<core::EngineObjectNode>();
        settings->insertIntoFilePreviewPlayers(player.get(), 2);
        EXPECT_EQ(engineObject.getNode(), node);
        ASSERT_FALSE(mLog.records.empty());
        EXPECT_EQ(mLog.records.back().child, node);
    });
    sendUntil(emptying(settingsId, Settings::FilePreviewPlayersRelationshipDefinition::ID),
              [&] { return count() == 0; });
    mSession.onDocumentThread([&] {
        EXPECT_EQ(mLog.lines, (std::vector<std::string>{"added " + early, "added " + second, "add 0 1 " + second,
                                                        "added " + first, "add 0 0 " + first, "remove 0 0 " + first,
                                                        "removed " + first, "added #5000", "add 0 2 #5000", "clear 0",
                                                        "emptied"}));
        settings->removeModelChangeListener(&mLog);
    });
}

class SynthDocumentEndToEndTest : public DocumentRootTest {
protected:
    SynthDocumentEndToEndTest() : DocumentRootTest("synth_document") {}
};

TEST_F(SynthDocumentEndToEndTest, ASynthDocumentIsAProjectRootUnderItsOwnClass)
{
    orrery::core::ClassDefinition& project = core::KestrelDocumentClass::in(*core::KestrelCoreModule::instance);
    mSession.onDocumentThread([&] {
        ASSERT_NE(dynamic_cast<core::SynthDocument*>(&replica()), nullptr);
        orrery::core::ClassDefinition& own = *replica().getClassDefinition();
        EXPECT_EQ(own.getName().toUtf8(), "synth_document");
        EXPECT_EQ(own.getId(), core::SynthDocumentClass::ID);
        ASSERT_EQ(own.getMembers().size(), project.getMembers().size());
        for (std::size_t index = 0; index < own.getMembers().size(); ++index) {
            const orrery::core::MemberDefinition& member = *own.getMembers()[index];
            SCOPED_TRACE(member.getName().toUtf8());
            EXPECT_EQ(member.getName(), project.getMembers()[index]->getName());
            EXPECT_EQ(member.getId(), project.getMembers()[index]->getId());
        }
        replica().createNode<core::EngineObjectNode>();
        mLog.records.clear();
    });
    // The project root's behaviour: a solo-as-cue value reaches the node.
    sendAndServe(RecordBuilder("bool_value_change_request")
                     .set("object_id", ROOT_ID)
                     .set("property_id", core::KestrelDocumentClass::SoloAsCueAttributeDefinition::ID)
                     .set("value", true)
                     .build());
    mSession.onDocumentThread([&] {
        ASSERT_EQ(mLog.records.size(), 1u);
        EXPECT_EQ(mLog.records[0].messageId, core::KestrelDocument::SOLO_AS_CUE_MESSAGE);
        EXPECT_TRUE(replica().getSoloAsCue());
    });
}

} // namespace
} // namespace kst::model_test
