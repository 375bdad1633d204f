// Sampler resources under load: the scripted front end inserts, removes and empties a multisample's zones and
// changes resource and zone settings at random over real TCP, while an audio thread applies the node manager's
// batches to probe nodes with a zone list. Whenever the applied batches catch up, the multisample's node holds
// its zones' nodes in the document's order; at the end every node holds the last value sent for each setting,
// and every node and object is deleted once (ASan, LSan).
#include "engine/sampling/MultisampleResource.h"
#include "engine/sampling/MultisampleZone.h"
#include "engine/sampling/PlaybackPath.h"
#include "engine/sampling/SampleItemReference.h"
#include "engine/sampling/SingleSampleResource.h"

#include "engine/media/SampleMediaItem.h"

#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/tests/BatchApplyingThread.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "tools/frontend/tests/ListEditRequests.h"
#include "engine/model/tests/SamplerResourceFamily.h"

#include "engine/node/NodeChildContainer.h"
#include "engine/node/NodeManager.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/graph/Arguments.h"

#include "orrery/client/tests/DocumentSession.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

namespace kst::model_test::sampler {
namespace {

using base::core::SmartPtr;
using base::core::String;
using frontend::RecordBuilder;
using orrery::core::ModelObject;
// The messages of the settings the schema sends.
constexpr std::uint32_t ROOT_KEY_MESSAGE = 4;
// Message ids count per kind of node, so this 6 and the one below don't clash: this one indexes
// the values of a single-sample resource's probe, the other those of a zone's probe.
constexpr std::uint32_t GAIN_MESSAGE = 6;
constexpr std::uint32_t LOW_KEY_CF_MESSAGE = 6;

/// Any engine object's node here: a zone list that never grows on the audio thread, and the last value each
/// message carried. Only the audio thread writes it once it has a node manager's records to apply.
class ProbeNode final : public core::EngineObjectNode {
public:
    // Message ids run from 0 to 16. This is also the size of the values array, so handleMessage
    // must reject an id from 17 up before it indexes.
    static constexpr std::uint32_t MESSAGES = 17;
    // Room reserved in the constructor. The test empties the multisample instead of inserting once
    // its own list holds this many zones, so the limit isn't met in a good run.
    static constexpr std::size_t MAX_ZONES = 64;

    explicit ProbeNode(core::EngineObjectInterface* object) : EngineObjectNode(object) { mZones.reserve(MAX_ZONES); }
    /// A zone's node holds its resource's node, as the zone's own node will: a resource deleted with its zone's
    /// released node queues nothing and goes with its holder.
    ~ProbeNode() override { deleteHeldNode(mHeldResource); }
    ProbeNode(const ProbeNode&) = delete;
    ProbeNode& operator=(const ProbeNode&) = delete;

    // The conditions run left to right, so nothing is inserted for another child list or into a
    // full one. A failed step is counted instead of asserted, because this runs on the audio
    // thread; the test checks the count at the end.
    void addChildNode(std::uint32_t childList, core::EngineObjectNode* child, std::size_t index) override
    {
        if (childList == core::MultisampleResource::ZONES_CHILD_LIST && mZones.size() < MAX_ZONES &&
            mZones.insert(child, index)) {
            child->setOwner(this);
        } else {
            ++faults;
        }
    }
    // The edit names both the child and its position, and remove must accept the pair. Had an
    // earlier edit been lost or applied out of order, the positions would no longer fit and the
    // fault count would show it.
    void removeChildNode(std::uint32_t childList, core::EngineObjectNode* child, std::size_t index) override
    {
        if (childList == core::MultisampleResource::ZONES_CHILD_LIST && mZones.remove(child, index)) {
            child->setOwner(nullptr);
        } else {
            ++faults;
        }
    }
    /// A zone list is never cleared: a zone's node left behind would outlive its zone.
    void clearChildNodes(std::uint32_t) override { ++faults; }

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override
    {
        // Rejects an id that would index past values, and a message without exactly one argument,
        // before anything is written.
        if (messageId >= MESSAGES || arguments == nullptr || arguments->getCount() != 1) {
            ++faults;
            return;
        }
        // The count tells a message that never came from one that carried 0, as number and node
        // start at 0 and null. The checks at the end use it that way.
        Value& value = values[messageId];
        ++value.count;
        switch (arguments->getTag(0)) {
        // Integers and bools are kept as doubles, which hold every int32 exactly, so the test can
        // compare all of them with EXPECT_EQ.
        case engine::Arguments::INT32: value.number = arguments->getInt32(0); break;
        case engine::Arguments::BOOL: value.number = arguments->getBool(0) ? 1 : 0; break;
        case engine::Arguments::DOUBLE: value.number = arguments->getDouble(0); break;
        case engine::Arguments::ENGINE_OBJECT:
            // Kept as a plain address, for comparing with the resource's node at the end. It gives
            // no hold; mHeldResource does that.
            value.node = arguments->getEngineObject(0);
            if (messageId == core::MultisampleZone::RESOURCE_MESSAGE) {
                // The old hold must be let go before the field is overwritten, since nothing else
                // here remembers which node it was. The field is null until the first resource
                // message comes.
                letGoOfHeldNode(mHeldResource);
                mHeldResource = static_cast<core::EngineObjectNode*>(arguments->getEngineObject(0));
                holdNode(mHeldResource);
            }
            break;
        case engine::Arguments::COUNTED_OBJECT: {
            // The item's offset stands for the whole path: "kit.bin?417" is recorded as 417. A
            // message without a reference is recorded as -1, which no path of this test can give,
            // since its offsets run from 0 to 999.
            const auto* reference = dynamic_cast<core::SampleItemReference*>(arguments->getCountedObject(0));
            value.number = reference != nullptr ? static_cast<double>(reference->getItem().getOffset()) : -1.0;
            break;
        }
        default: ++faults;
        }
    }

    // The test reads this list on the document thread while the audio thread still runs. It does
    // so right after waitForApplied and publishes nothing in between, so no zone edit is left for
    // the audio thread to apply.
    const core::NodeChildContainer<core::EngineObjectNode>& zones() const noexcept { return mZones; }

    struct Value {
        int count = 0;
        double number = 0.0;
        const void* node = nullptr;
    };
    std::array<Value, MESSAGES> values{};
    int faults = 0;

private:
    core::NodeChildContainer<core::EngineObjectNode> mZones;
    core::EngineObjectNode* mHeldResource = nullptr;
};

// Has the signature installNodeFactory takes. The new node is handed over as a raw pointer; the
// manager's settle at the end of the test accounts for its deletion.
core::EngineObjectNode* newProbeNode(core::EngineObject& object)
{
    return new ProbeNode(&object);
}

// The object must not be null and must already have a node. The casts are to references, so an
// object or node of another type throws std::bad_cast instead of giving null.
const ProbeNode& probeOf(const ModelObject* object)
{
    return dynamic_cast<const ProbeNode&>(*dynamic_cast<const core::EngineObject&>(*object).getNode());
}

// Each step sends one request. A third of the sent ones end in a publish, and a quarter of those
// in a full comparison, so about one in twelve is checked, some 25 of 300. The rest let batches of
// differing lengths meet the audio thread at any point of its pass.
TEST(SamplerResourceConcurrencyTest, RandomZoneEditsAndSettingsFromTheFrontEndWhileTheAudioThreadAppliesThem)
{
    using Sample = core::SingleSampleResourceClass;
    using Zone = core::MultisampleZoneClass;
    constexpr std::int32_t ZONES = core::MultisampleResourceClass::ZonesRelationshipDefinition::ID;
    constexpr int STEPS = 300;

    const node_test::NodeEditsEnabled edits;
    FrontEndBatches manager;
    // The running manager is process-wide while this one is a local, so the last line of the test
    // must clear it again.
    core::NodeManager::setRunning(&manager);
    const core::NodeManager::CurrentScope current(&manager);
    // Must come before the first node is made: probeOf casts every node it reads to ProbeNode.
    core::installNodeFactory("kestrel_core.engine_object", &newProbeNode);
    // Held by pointer so that the document can be destroyed before settle is called, while the
    // manager still exists.
    auto family = std::make_unique<FamilySession>(sharedSchemaModel(), newDocument(schemaModel()), HOLDER_ID);
    orrery::client::testing::DocumentSession& session = family->session;
    session.start();
    const auto object = [&session](std::int32_t id) { return session.client->getObjectById(id); };
    // Nodes are made on the document thread, for the three top-level objects. The publish puts
    // them in a batch of their own before the first random edit.
    session.onDocumentThread([&] {
        for (const std::int32_t id : {SAMPLE, ZONE, MULTISAMPLE}) {
            dynamic_cast<core::EngineObject&>(*object(id)).createNode<core::EngineObjectNode>();
        }
        manager.publish();
    });

    // A fixed seed repeats the same requests on each run, so between runs the thread timing is
    // what varies.
    std::mt19937 random(85);
    // Gives 0 to count - 1. The count must be at least 1, so callers handle an empty zone list
    // before they pick from it.
    const auto pick = [&random](int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); };
    std::vector<std::int32_t> zoneIds;   // the front end's view of the multisample's zones
    // New ids start above those of the document, the highest of which is 30, and go up by 10. That
    // leaves id + 1 free for a zone's resource: zone 100 has resource 101, the next zone is 110.
    std::int32_t nextId = 100;
    std::string lastPath;
    {
        // The scope ends the audio thread before the final checks read what it wrote.
        const BatchApplyingThread audio(manager);
        for (int step = 0; step < STEPS; ++step) {
            SmartPtr<ModelObject> record;
            // Two of the nine draws insert and one removes, so the list tends to grow between
            // emptyings.
            switch (pick(9)) {
            case 0:
            case 1: {
                // With 64 zones another insertion would count as a fault in the probe, so this
                // step empties the list.
                if (zoneIds.size() >= ProbeNode::MAX_ZONES) {
                    record = emptying(MULTISAMPLE, ZONES);
                    zoneIds.clear();
                    break;
                }
                const std::int32_t id = nextId;
                nextId += 10;
                const SmartPtr<ModelObject> zone = newZone(id);
                // Half the zones bring a resource along, so a single insertion then has to make
                // two objects.
                if (pick(2) == 0) {
                    orrery::core::replaceValue<Zone::ResourceRelationshipDefinition>(
                        *zone, newCoreObject(schemaModel(), "single_sample_resource", id + 1).get());
                }
                // The range includes the size itself, which appends: with three zones the index is
                // 0 to 3.
                const int index = pick(static_cast<int>(zoneIds.size()) + 1);
                record = RecordBuilder("insert_item_from_JSON_data_change_request")
                             .set("object_id", MULTISAMPLE)
                             .set("relationship_id", ZONES)
                             .set("insert_index", index)
                             .set("object_data", String(frontend::toJSONLine(*zone).c_str()))
                             .build();
                // Makes the same edit to the test's own list, so that its order can be compared
                // with the document's.
                zoneIds.insert(zoneIds.begin() + index, id);
                break;
            }
            case 2:
                // Nothing to remove: the continue leaves the whole step, so no request is sent and
                // nothing is published or checked.
                if (zoneIds.empty()) {
                    continue;
                }
                if (pick(8) == 0) {
                    record = emptying(MULTISAMPLE, ZONES);
                    zoneIds.clear();
                } else {
                    // The index refers to the list before the removal, for the request and for the
                    // test's own list alike.
                    const int index = pick(static_cast<int>(zoneIds.size()));
                    record = removal(MULTISAMPLE, ZONES, static_cast<std::size_t>(index));
                    zoneIds.erase(zoneIds.begin() + index);
                }
                break;
            case 3:
                // Whole numbers from -60 to 24, which a double holds exactly.
                record = change("double_value_change_request", SAMPLE, Sample::GainDbAttributeDefinition::ID,
                                static_cast<double>(pick(85) - 60));
                break;
            case 4:
                record = change("int32_value_change_request", SAMPLE, Sample::RootKeyAttributeDefinition::ID, pick(128));
                break;
            case 5:
                // One in four is empty. No file kit.bin is written: the checks need just the path
                // and the offset after the question mark.
                lastPath = pick(4) == 0 ? std::string() : "kit.bin?" + std::to_string(pick(1000));
                record = change("string_value_change_request", SAMPLE, Sample::LocalPlaybackPathAttributeDefinition::ID,
                                String(lastPath.c_str()));
                break;
            case 6: {
                // Without zones in the multisample the change goes to ZONE, which the holder lists
                // itself, so it is there throughout.
                const std::int32_t zone = zoneIds.empty() ? ZONE : zoneIds[pick(static_cast<int>(zoneIds.size()))];
                record = change("enum_value_change_request", zone, Zone::ZoneLogicAttributeDefinition::ID, pick(2));
                break;
            }
            case 7: {
                const std::int32_t zone = zoneIds.empty() ? ZONE : zoneIds[pick(static_cast<int>(zoneIds.size()))];
                record = change("int32_value_change_request", zone, Zone::LowKeyCfAttributeDefinition::ID, pick(129));
                break;
            }
            default: {
                // A new resource, whose node the zone's node gets made on demand, or none.
                const std::int32_t zone = zoneIds.empty() ? ZONE : zoneIds[pick(static_cast<int>(zoneIds.size()))];
                // Half of these steps clear the zone's resource, the other half replace it with a
                // new one.
                if (pick(2) == 0) {
                    record = RecordBuilder("set_pointer_value_to_null_change_request")
                                 .set("object_id", zone)
                                 .set("property_id", Zone::ResourceRelationshipDefinition::ID)
                                 .build();
                    break;
                }
                const SmartPtr<ModelObject> resource =
                    newCoreObject(schemaModel(), "single_sample_resource", nextId + 1);
                // Taken from the same counter as the zones, so no id is given out twice.
                nextId += 10;
                record = RecordBuilder("set_pointer_value_from_JSON_data_change_request")
                             .set("object_id", zone)
                             .set("property_id", Zone::ResourceRelationshipDefinition::ID)
                             .set("object_data", String(frontend::toJSONLine(*resource).c_str()))
                             .build();
            }
            }
            family->sendAndServe(*record);
            if (pick(3) != 0) {
                continue;   // this batch grows with the next record
            }
            // The document's tick, then the batch of everything since the last one.
            session.onDocumentThread([&] {
                manager.deliverComponentMessages();
                manager.publish();
            });
            if (pick(4) != 0) {
                continue;
            }
            // No request has been sent since the publish, so once the batches are applied the
            // document, the nodes and zoneIds must agree.
            audio.waitForApplied();
            session.onDocumentThread([&] {
                const auto& multisample = dynamic_cast<const core::MultisampleResource&>(*object(MULTISAMPLE));
                const ProbeNode& node = probeOf(&multisample);
                // An assertion, because the loop indexes the document's zones by the node's size.
                // On failure it leaves the lambda, not the test.
                ASSERT_EQ(node.zones().size(), multisample.getZonesCount()) << "at step " << step;
                for (std::size_t index = 0; index < node.zones().size(); ++index) {
                    // Compares addresses: it must be the very node of the zone at this index, not
                    // one with equal values.
                    EXPECT_EQ(node.zones().at(index), &probeOf(multisample.getZonesItem(index)))
                        << "at step " << step << ", zone " << index;
                    EXPECT_EQ(multisample.getZonesItem(index)->getObjectId(), zoneIds[index]);
                }
            });
        }
        // Sends out what the last steps left unpublished; without it the final values could still
        // be waiting.
        session.onDocumentThread([&] { manager.publish(); });
        audio.waitForApplied();
    }

    // The audio thread is gone: what it wrote is the test's to read.
    session.onDocumentThread([&] {
        const auto& sample = dynamic_cast<const core::SingleSampleResource&>(*object(SAMPLE));
        const ProbeNode& sampleNode = probeOf(&sample);
        // These two have no count check, so they need a message to have come or the document's
        // value to be 0.
        EXPECT_EQ(sampleNode.values[GAIN_MESSAGE].number, sample.getGainDb());
        EXPECT_EQ(sampleNode.values[ROOT_KEY_MESSAGE].number, sample.getRootKey());
        EXPECT_EQ(sample.getLocalPlaybackPath(), String(lastPath.c_str()));
        if (sampleNode.values[core::SingleSampleResource::MEDIA_ITEM_MESSAGE].count > 0) {
            // After "kit.bin?417" the probe must hold 417, after an empty path -1.
            EXPECT_EQ(sampleNode.values[core::SingleSampleResource::MEDIA_ITEM_MESSAGE].number,
                      lastPath.empty() ? -1.0 : static_cast<double>(core::splitPlaybackPath(String(lastPath.c_str())).number));
        }
        EXPECT_EQ(sampleNode.faults, 0);

        const auto& multisample = dynamic_cast<const core::MultisampleResource&>(*object(MULTISAMPLE));
        // ZONE comes first by hand, because it belongs to the holder and not to the multisample,
        // yet takes changes whenever the multisample has no zones.
        std::vector<const ModelObject*> zones{object(ZONE)};
        for (std::size_t index = 0; index < multisample.getZonesCount(); ++index) {
            zones.push_back(multisample.getZonesItem(index));
        }
        EXPECT_EQ(probeOf(&multisample).faults, 0);
        for (const ModelObject* item : zones) {
            const auto& zone = dynamic_cast<const core::MultisampleZone&>(*item);
            const ProbeNode& node = probeOf(&zone);
            SCOPED_TRACE(zone.getObjectId());
            EXPECT_EQ(node.faults, 0);
            const ProbeNode::Value& logic = node.values[core::MultisampleZone::ZONE_LOGIC_MESSAGE];
            // A zone that was sent no such message still has a count of 0, and its default value
            // need not be the probe's 0.
            if (logic.count > 0) {
                EXPECT_EQ(logic.number, zone.getZoneLogic()->getValue());
            }
            const ProbeNode::Value& crossfade = node.values[LOW_KEY_CF_MESSAGE];
            if (crossfade.count > 0) {
                EXPECT_EQ(crossfade.number, zone.getLowKeyCf());
            }
            if (node.values[core::MultisampleZone::RESOURCE_MESSAGE].count > 0) {
                const auto* resource = dynamic_cast<const core::EngineObject*>(zone.getResource());
                // A zone without a resource must have been told so: the last node it received is
                // then null.
                EXPECT_EQ(node.values[core::MultisampleZone::RESOURCE_MESSAGE].node,
                          resource != nullptr ? resource->getNode() : nullptr);
            }
        }
    });

    // The zones leave the multisample's node before the document goes; then the nodes of every object the
    // replica held come back to be deleted after their release.
    family->sendAndServe(*emptying(MULTISAMPLE, ZONES));
    // The document must go before settle, since destroying it is what releases the remaining
    // nodes.
    family.reset();
    // Zero means that no node is left waiting; a node whose release was lost would show here.
    EXPECT_EQ(manager.settle(), 0u);
    // Takes the factory out again, so that later tests in this process don't get probe nodes.
    core::installNodeFactory("kestrel_core.engine_object", nullptr);
    core::NodeManager::setRunning(nullptr);
}

} // namespace
} // namespace kst::model_test::sampler
