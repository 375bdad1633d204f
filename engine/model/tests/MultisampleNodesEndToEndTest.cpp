// A multisample's nodes as the engine builds them, driven by the scripted front end over real TCP: every zone
// setting reaches its zone node between chunks ("is_muted" none), a zone's resource set to null leaves the zone
// unselected, the resource node's list follows inserts, removals and emptyings in the document's order, the
// component publishes the multisample's record, and deleting zones, their resources and the multisample, in one
// batch or apart, frees every node and record once (ASan) and gives every sample's hold back.
#include "engine/model/tests/SamplerNodesRig.h"

#include "tools/frontend/tests/ListEditRequests.h"

#include "engine/sampling/SampleItemReference.h"

#include "engine/media/SampleMediaItem.h"
#include "engine/media/WaveSampleFile.h"

#include "base/core/tests/TemporaryDirectory.h"


#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace kst::model_test::sampler_nodes {
namespace {

using base::core::SmartPtr;
using base::core::String;
using Zone = core::MultisampleZoneClass;
using ZoneNode = core::MultisampleZoneNode;

// Zone i has the id FIRST_ZONE + i and its sample FIRST_ZONE_SAMPLE + i, for i from 0 to 2; the
// count is signed so that such indexes add to the ids without a cast.
constexpr std::int32_t ZONE_COUNT = 3;
/// The holder's list: the multisample, then the component.
constexpr std::size_t MULTISAMPLE_ENTRY = 0;

// The rig starts from a document with three zones, but no node is made until a test asks for one,
// so that a test can first change the document that the nodes are built from.
class MultisampleNodesEndToEndTest : public ::testing::Test {
protected:
    core::MultiSampleResourceNode& makeMultisampleNode()
    {
        return mRig.makeNode<core::MultiSampleResourceNode>(MULTISAMPLE);
    }
    core::MultiSampleResourceNode& node() const { return mRig.nodeOf<core::MultiSampleResourceNode>(MULTISAMPLE); }
    // The zone node is looked up in the list on each call, so after an insert or removal the same
    // index can give another zone's node.
    ZoneNode& zoneNode(std::size_t index) const { return *node().getChildren().at(index); }

    /// The ids of the objects of the node's zone nodes, and of the document's zones, in order.
    std::vector<std::int32_t> nodeZoneIds() const
    {
        // The node's list is read directly on the test's thread, so what it shows is the state
        // since the last apply(), not the edits still waiting in a batch.
        std::vector<std::int32_t> ids;
        for (const core::EngineObjectNode* zone : node().getChildren()) {
            ids.push_back(zone->getObject()->getModelObject().getObjectId());
        }
        return ids;
    }
    std::vector<std::int32_t> documentZoneIds() const
    {
        std::vector<std::int32_t> ids;
        // The document is read on its own thread; the lambda fills the local ids by reference,
        // which relies on onDocumentThread() returning only once the lambda has run.
        mRig.family->session.onDocumentThread([&] {
            const auto& multisample = mRig.object<core::MultisampleResource>(MULTISAMPLE);
            for (std::size_t index = 0; index < multisample.getZonesCount(); ++index) {
                ids.push_back(multisample.getZonesItem(index)->getObjectId());
            }
        });
        return ids;
    }

    /// A short mono WAVE file at each zone's sample, before the nodes are made.
    std::vector<const engine::SampleMediaItem*> giveZonesSamples()
    {
        for (std::int32_t index = 0; index < ZONE_COUNT; ++index) {
            const std::string path = mDirectory.native(("zone" + std::to_string(index) + ".wav").c_str());
            engine::WaveSampleFile file;
            // One channel at 48000 Hz makes the 240 samples below 5 ms of sound. With a single
            // channel the sample count is also the frame count that writeFrames() takes; a stereo
            // format would need half of it.
            file.setFormat({0, engine::WaveSampleFile::SAMPLE_FORMAT_INT16, 1, 48000});
            file.open(String(path.c_str()), 0, engine::WaveSampleFile::MODE_WRITE);
            const std::vector<float> samples(240, 0.25f);
            file.writeFrames(samples.data(), static_cast<std::uint32_t>(samples.size()));
            // The file is closed before its path is sent, so whoever opens it through the document
            // finds it complete.
            file.close();
            mRig.send(pathSetting(FIRST_ZONE_SAMPLE + index, path));
        }
        // The node is made here, after the paths are set, so a test that calls this must not make
        // it again; each zone's sample node then has a media item to hold.
        makeMultisampleNode();
        std::vector<const engine::SampleMediaItem*> items;
        for (std::size_t index = 0; index < ZONE_COUNT; ++index) {
            const core::SampleItemReference* hold = zoneNode(index).getSampleNode()->getData()->getMediaItemReference();
            // A sample without a hold leaves a null entry, so that items[i] still belongs to zone
            // i. The pointers themselves count as no hold: the tests expect a count of 1 while the
            // node lives and read 0 from the same item afterwards.
            items.push_back(hold != nullptr ? &hold->getItem() : nullptr);
        }
        return items;
    }

    // Declared before the rig and so destroyed after it: the WAVE files stay on disk as long as
    // the rig's nodes may use them.
    base::core::tests::TemporaryDirectory mDirectory;
    SamplerNodesRig mRig{newMultisampleDocument(schemaModel(), ZONE_COUNT)};
};

TEST_F(MultisampleNodesEndToEndTest, TheNodeHoldsTheZonesNodesWithTheirSamplesAndTheComponentPublishesItsRecord)
{
    core::MultiSampleResourceNode& multisample = makeMultisampleNode();
    EXPECT_EQ(nodeZoneIds(), (std::vector<std::int32_t>{FIRST_ZONE, FIRST_ZONE + 1, FIRST_ZONE + 2}));
    for (std::size_t index = 0; index < ZONE_COUNT; ++index) {
        SCOPED_TRACE(index);
        ZoneNode& zone = zoneNode(index);
        EXPECT_EQ(zone.getOwnerNode(), &multisample);
        EXPECT_EQ(zone.mLowKey, 36);
        EXPECT_EQ(zone.mHighKey, 48);
        ASSERT_NE(zone.getSampleNode(), nullptr);
        // The zone must refer to the very node that the sample object itself has, not to a second
        // node built for the same sample.
        EXPECT_EQ(zone.getSampleNode(),
                  mRig.object<core::EngineObject>(FIRST_ZONE_SAMPLE + static_cast<std::int32_t>(index)).getNode());
        EXPECT_EQ(zone.getSampleNode()->getOwnerNode(), &zone);
    }
    // Key 40 lies inside the 36 to 48 that each zone covers, so all three sound, in list order.
    EXPECT_EQ(zonesSounding(*multisample.getData(), 40), (std::vector<std::int32_t>{0, 1, 2}));

    auto& component = mRig.makeNode<common_atoms::SamplerResourceComponentNode>(COMPONENT);
    mRig.send(playbackResourceSetting(MULTISAMPLE));
    mRig.apply();
    // The second event must carry the same record that the multisample's node gives through
    // getData().
    EXPECT_EQ(SamplerNodesRig::block(component),
              (std::vector<PublishedEvent>{{INT_MIN, nullptr}, {0, multisample.getData()}}));
}

TEST_F(MultisampleNodesEndToEndTest, EveryZoneSettingReachesTheZoneNodeBetweenChunksAndIsMutedNone)
{
    makeMultisampleNode();
    ZoneNode& zone = zoneNode(1);
    const std::int32_t id = FIRST_ZONE + 1;
    // Each row names the request, the attribute, the value to send and how to read the field back.
    // Reading everything as double lets one table cover integers, the enum and doubles; 0.25, -0.5
    // and 0.75 are exact in binary, so they can be compared with EXPECT_EQ.
    const struct {
        const char* request;
        std::int32_t member;
        double value;
        std::function<double(const ZoneNode&)> read;
    } rows[] = {
        {"int32_value_change_request", Zone::LowKeyAttributeDefinition::ID, 30, [](const ZoneNode& z) { return z.mLowKey; }},
        {"int32_value_change_request", Zone::HighKeyAttributeDefinition::ID, 90, [](const ZoneNode& z) { return z.mHighKey; }},
        {"int32_value_change_request", Zone::LowVelocityAttributeDefinition::ID, 10, [](const ZoneNode& z) { return z.mLowVelocity; }},
        {"int32_value_change_request", Zone::HighVelocityAttributeDefinition::ID, 110, [](const ZoneNode& z) { return z.mHighVelocity; }},
        {"int32_value_change_request", Zone::LowSelectAttributeDefinition::ID, 3, [](const ZoneNode& z) { return z.mLowSelect; }},
        {"int32_value_change_request", Zone::HighSelectAttributeDefinition::ID, 100, [](const ZoneNode& z) { return z.mHighSelect; }},
        {"int32_value_change_request", Zone::LowKeyCfAttributeDefinition::ID, 100, [](const ZoneNode& z) { return z.mLowKeyCf; }},
        {"int32_value_change_request", Zone::HighKeyCfAttributeDefinition::ID, 7, [](const ZoneNode& z) { return z.mHighKeyCf; }},
        {"int32_value_change_request", Zone::LowVelocityCfAttributeDefinition::ID, 8, [](const ZoneNode& z) { return z.mLowVelocityCf; }},
        {"int32_value_change_request", Zone::HighVelocityCfAttributeDefinition::ID, 9, [](const ZoneNode& z) { return z.mHighVelocityCf; }},
        {"int32_value_change_request", Zone::LowSelectCfAttributeDefinition::ID, 11, [](const ZoneNode& z) { return z.mLowSelectCf; }},
        {"int32_value_change_request", Zone::HighSelectCfAttributeDefinition::ID, 12, [](const ZoneNode& z) { return z.mHighSelectCf; }},
        {"enum_value_change_request", Zone::ZoneLogicAttributeDefinition::ID, 1, [](const ZoneNode& z) { return z.mZoneLogic; }},
        {"double_value_change_request", Zone::ZoneParameter1AttributeDefinition::ID, 0.25, [](const ZoneNode& z) { return z.mZoneParameter1; }},
        {"double_value_change_request", Zone::ZoneParameter2AttributeDefinition::ID, -0.5, [](const ZoneNode& z) { return z.mZoneParameter2; }},
        {"double_value_change_request", Zone::ZoneParameter3AttributeDefinition::ID, 0.75, [](const ZoneNode& z) { return z.mZoneParameter3; }},
    };
    // Reads all the rows' fields at once, so that a later change to any of them shows in a single
    // comparison.
    const auto fields = [&] {
        std::vector<double> values;
        for (const auto& row : rows) {
            values.push_back(row.read(zone));
        }
        return values;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.member);
        const double before = row.read(zone);
        const std::string request = row.request;
        if (request == "double_value_change_request") {
            mRig.send(setting(row.request, id, row.member, row.value));
        } else {
            // Integer and enum requests carry an int32, and the enum's value travels under another
            // key, "enum_value_id" instead of "value".
            mRig.send(change(row.request, id, row.member,
                             request == "enum_value_change_request" ? "enum_value_id" : "value",
                             static_cast<std::int32_t>(row.value)));
        }
        // The request alone must not touch the field, which the audio side may be reading; only
        // apply() moves the new value in.
        EXPECT_EQ(row.read(zone), before) << "before the chunk";
        mRig.apply();
        EXPECT_EQ(row.read(zone), row.value) << "between chunks";
    }

    // Taken after the last row, so it holds the sixteen values just set; the mute must leave all
    // of them as they are.
    const std::vector<double> settled = fields();
    mRig.send(setting("bool_value_change_request", id, Zone::IsMutedAttributeDefinition::ID, true));
    mRig.apply();
    EXPECT_EQ(fields(), settled);
    // Zone 1 now spans keys 30 to 90, so key 40 still reaches it. Its changed logic puts it after
    // zones 0 and 2, which kept theirs.
    EXPECT_EQ(zonesSounding(*node().getData(), 40, 50), (std::vector<std::int32_t>{0, 2, 1}))
        << "round robin now, and muted, it still sounds";
}

TEST_F(MultisampleNodesEndToEndTest, AZoneWhoseResourceIsSetToNullIsSkippedAndItsSampleNodeGoesOnce)
{
    const std::vector<const engine::SampleMediaItem*> items = giveZonesSamples();
    ASSERT_NE(items[0], nullptr);
    // The zone's sample node is the one holder at this point, so a count of 0 later means that
    // this node is gone.
    EXPECT_EQ(items[0]->getHolderCount(), 1u);
    mRig.send(frontend::RecordBuilder("set_pointer_value_to_null_change_request")
                  .set("object_id", FIRST_ZONE)
                  .set("property_id", Zone::ResourceRelationshipDefinition::ID)
                  .build());
    mRig.apply();
    // The zone drops its sample at apply(), while the hold is checked only after settle(), once
    // the released node has been deleted.
    EXPECT_EQ(zoneNode(0).getSampleNode(), nullptr);
    EXPECT_EQ(zonesSounding(*node().getData(), 40), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(mRig.settle(), 0u);
    EXPECT_EQ(items[0]->getHolderCount(), 0u) << "the sample's node went with its object";
    EXPECT_EQ(items[1]->getHolderCount(), 1u);
}

TEST_F(MultisampleNodesEndToEndTest, InsertsRemovalsAndEmptyingsKeepTheZonesNodesInTheDocumentsOrder)
{
    makeMultisampleNode();
    // The fixed seed makes each run repeat the same sequence of edits, so a failing step number
    // can be reproduced.
    std::mt19937 random(184);
    // Each inserted zone takes two ids, its own and the next for its resource, even when it gets
    // no resource: 700 and 701, then 702 and 703.
    std::int32_t nextId = 700;
    for (int step = 0; step < 60; ++step) {
        // The count comes from the document, not from the node, whose list lags behind whenever
        // the previous step was not applied.
        const std::size_t count = documentZoneIds().size();
        const std::uint32_t choice = random() % 10;
        // Of ten choices, 0 to 5 insert, 6 to 8 remove one zone and 9 empties the list. An empty
        // list always gets an insert, since the removal's index is taken modulo count, which must
        // not be 0.
        if (choice < 6 || count == 0) {
            const SmartPtr<orrery::core::ModelObject> zone = sampler::newZone(nextId);
            if (choice % 2 == 0) {
                orrery::core::replaceValue<Zone::ResourceRelationshipDefinition>(
                    *zone, newCoreObject(schemaModel(), "single_sample_resource", nextId + 1).get());
            }
            nextId += 2;
            // The index is taken modulo count + 1 so that the end is a possible place too: with 3
            // zones it runs from 0 to 3.
            mRig.send(frontend::RecordBuilder("insert_item_from_JSON_data_change_request")
                          .set("object_id", MULTISAMPLE)
                          .set("relationship_id", ZONES)
                          .set("insert_index", static_cast<std::int32_t>(random() % (count + 1)))
                          .set("object_data", String(frontend::toJSONLine(*zone).c_str()))
                          .build());
        } else if (choice < 9) {
            mRig.send(deletion(MULTISAMPLE, ZONES, random() % count));
        } else {
            mRig.send(emptying(MULTISAMPLE, ZONES));
        }
        // About a third of the steps are left unapplied, so that one batch can carry several edits
        // that depend on each other's order.
        if (random() % 3 != 0) {
            mRig.apply();
            ASSERT_EQ(nodeZoneIds(), documentZoneIds()) << "step " << step;
        }
    }
    // The last step may have skipped its apply(), so the final comparison needs one more.
    mRig.apply();
    EXPECT_EQ(nodeZoneIds(), documentZoneIds());
    EXPECT_EQ(mRig.settle(), 0u);
}

/// The ways zones, their resources and the multisample leave the document.
enum class Leaving {
    ZONE_THEN_MULTISAMPLE,
    // Here the multisample stays in the document with an empty list; only its zones and their
    // samples leave.
    RESOURCE_THEN_ZONE,
    ALL_IN_ONE_BATCH,
    MULTISAMPLE_ALONE,
    /// The component's playback resource keeps the multisample until the component goes: it goes as released
    /// nodes are deleted, and its node must still go (ASan).
    AFTER_ITS_COMPONENT,
};

class MultisampleNodesDeletionTest : public MultisampleNodesEndToEndTest,
                                     public ::testing::WithParamInterface<Leaving> {};

TEST_P(MultisampleNodesDeletionTest, EveryNodeAndRecordGoesOnceAndEverySampleGivesItsHoldBack)
{
    const std::vector<const engine::SampleMediaItem*> items = giveZonesSamples();
    const auto nullResource = [&](std::int32_t zone) {
        mRig.send(frontend::RecordBuilder("set_pointer_value_to_null_change_request")
                      .set("object_id", zone)
                      .set("property_id", Zone::ResourceRelationshipDefinition::ID)
                      .build());
    };
    switch (GetParam()) {
    case Leaving::ZONE_THEN_MULTISAMPLE:
        // Removing the middle zone shows that its neighbours keep their nodes and order, and that
        // its sample's hold is returned while the multisample still lives.
        mRig.send(deletion(MULTISAMPLE, ZONES, 1));
        mRig.apply();
        EXPECT_EQ(nodeZoneIds(), (std::vector<std::int32_t>{FIRST_ZONE, FIRST_ZONE + 2}));
        EXPECT_EQ(mRig.settle(), 0u);
        EXPECT_EQ(items[1]->getHolderCount(), 0u);
        mRig.send(deletion(HOLDER_ID, OBJECTS, MULTISAMPLE_ENTRY));
        break;
    case Leaving::RESOURCE_THEN_ZONE:
        nullResource(FIRST_ZONE);
        mRig.apply();
        mRig.send(deletion(MULTISAMPLE, ZONES, 0));
        mRig.apply();
        mRig.send(emptying(MULTISAMPLE, ZONES));
        break;
    case Leaving::ALL_IN_ONE_BATCH:
        // With no apply() between the three requests, the batch nulls the third zone's resource,
        // removes the first zone, then deletes the multisample with the two zones left.
        nullResource(FIRST_ZONE + 2);
        mRig.send(deletion(MULTISAMPLE, ZONES, 0));
        mRig.send(deletion(HOLDER_ID, OBJECTS, MULTISAMPLE_ENTRY));
        break;
    case Leaving::MULTISAMPLE_ALONE:
        mRig.send(deletion(HOLDER_ID, OBJECTS, MULTISAMPLE_ENTRY));
        break;
    case Leaving::AFTER_ITS_COMPONENT:
        mRig.makeNode<common_atoms::SamplerResourceComponentNode>(COMPONENT);
        mRig.send(playbackResourceSetting(MULTISAMPLE));
        mRig.send(deletion(HOLDER_ID, OBJECTS, MULTISAMPLE_ENTRY));
        mRig.apply();
        EXPECT_EQ(items[0]->getHolderCount(), 1u) << "the component keeps it";
        // The multisample was entry 0 of the holder's list; with it gone, the component has moved
        // from entry 1 to entry 0.
        mRig.send(deletion(HOLDER_ID, OBJECTS, 0));
        break;
    }
    // Shared by all the cases: settling applies what the last request left pending, and only then
    // can the holds be expected at 0.
    EXPECT_EQ(mRig.settle(), 0u);
    for (const engine::SampleMediaItem* item : items) {
        EXPECT_EQ(item->getHolderCount(), 0u) << item->getPath().toUtf8();
    }
}

// A new way of leaving needs a value here as well as its own case in the switch; without the first
// it is not run, and without the second nothing is deleted.
INSTANTIATE_TEST_SUITE_P(Leavings, MultisampleNodesDeletionTest,
                         ::testing::Values(Leaving::ZONE_THEN_MULTISAMPLE, Leaving::RESOURCE_THEN_ZONE,
                                           Leaving::ALL_IN_ONE_BATCH, Leaving::MULTISAMPLE_ALONE,
                                           Leaving::AFTER_ITS_COMPONENT));

} // namespace
} // namespace kst::model_test::sampler_nodes
