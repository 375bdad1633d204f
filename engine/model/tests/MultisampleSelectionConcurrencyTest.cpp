// A multisample under load: the scripted front end inserts, deletes and empties zones and changes their boxes,
// logic and resources at random over real TCP, while an audio thread applies the batches and selects the samples of
// a note every pass, as a player does at each note-on. The audio thread makes no heap call (the list's room comes
// from the document thread) and every selected sample is one a zone of the list holds (TSan, ASan). At the end the
// node's list holds the document's zones with their settings.
#include "engine/model/tests/BatchApplyingThread.h"
#include "engine/model/tests/SamplerNodesRig.h"

#include "tools/frontend/tests/ListEditRequests.h"

#include "engine/sampling/MultisampleZone.h"

#include "engine/model/core/NodeMessage.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kst::model_test::sampler_nodes {
namespace {

using base::core::String;
using Zone = core::MultisampleZoneClass;

/// What the audio thread sees: its heap calls since its first pass, the samples it sounded, and those of them that
/// no listed zone holds or that sound at a gain outside (0, 1].
struct Selections {
    std::atomic<std::size_t> allocations{0};
    std::atomic<std::uint64_t> sounded{0};
    std::atomic<std::uint64_t> strays{0};
};

/// One pass's selection, as a player's note-on makes it: a key of the sweep, every fifth pass keeping the turns.
std::function<void()> selectingPass(core::MultiSampleResourceNode& node, Selections& seen)
{
    struct PassState {
        std::uint32_t pass = 0;
        std::optional<engine::tests::AllocationCounter> allocations;
    };
    auto state = std::make_shared<PassState>();
    const core::SamplerResourceData::PlayFunction play = [&node, &seen](core::SingleSampleResourceData* sample,
                                                                        float gain, double, double, double,
                                                                        std::int32_t zoneIndex) {
        const auto& zones = node.getChildren();
        const auto index = static_cast<std::size_t>(zoneIndex);
        const bool listed = index < zones.size() && zones.at(index)->getSampleNode() != nullptr &&
                            zones.at(index)->getSampleNode()->getData() == sample;
        if (!listed || !(gain > 0.0f && gain <= 1.0f)) {
            seen.strays.fetch_add(1, std::memory_order_relaxed);
        }
        seen.sounded.fetch_add(1, std::memory_order_relaxed);
    };
    return [&node, &seen, state, play] {
        if (!state->allocations) {
            state->allocations.emplace();   // from the first pass on, the batches' application included
        }
        const std::uint32_t pass = state->pass++;
        node.getData()->selectSamples(static_cast<std::int32_t>(30 + pass % 30), 100, 0, pass % 5 == 0, play);
        seen.allocations.store(state->allocations->getCount(), std::memory_order_relaxed);
    };
}

TEST(MultisampleSelectionConcurrencyTest, ZoneEditsFromTheFrontEndWhileTheAudioThreadSelectsEveryPass)
{
    constexpr int STEPS = 600;
    SamplerNodesRig rig(newMultisampleDocument(schemaModel(), 4));
    auto& node = rig.makeNode<core::MultiSampleResourceNode>(MULTISAMPLE);

    std::mt19937 random(184);
    const auto pick = [&random](int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); };
    std::int32_t nextId = 1000;
    std::size_t count = 4;
    {
        Selections seen;
        const BatchApplyingThread audio(rig.manager, selectingPass(node, seen));
        for (int step = 0; step < STEPS; ++step) {
            const int choice = pick(10);
            if (count == 0 || choice < 3) {
                const base::core::SmartPtr<orrery::core::ModelObject> zone = sampler::newZone(nextId);
                setAsRead<Zone::LowKeyAttributeDefinition>(*zone, 30 + pick(20));
                setAsRead<Zone::HighKeyAttributeDefinition>(*zone, 40 + pick(40));
                if (pick(4) != 0) {
                    orrery::core::replaceValue<Zone::ResourceRelationshipDefinition>(
                        *zone, newCoreObject(schemaModel(), "single_sample_resource", nextId + 1).get());
                }
                nextId += 2;
                rig.send(frontend::RecordBuilder("insert_item_from_JSON_data_change_request")
                             .set("object_id", MULTISAMPLE)
                             .set("relationship_id", ZONES)
                             .set("insert_index", pick(static_cast<int>(count) + 1))
                             .set("object_data", String(frontend::toJSONLine(*zone).c_str()))
                             .build());
                ++count;
            } else if (choice < 5) {
                rig.send(deletion(MULTISAMPLE, ZONES, static_cast<std::size_t>(pick(static_cast<int>(count)))));
                --count;
            } else if (choice == 5 && pick(4) == 0) {
                rig.send(emptying(MULTISAMPLE, ZONES));
                count = 0;
            } else {
                std::int32_t zoneId = 0;
                const auto index = static_cast<std::size_t>(pick(static_cast<int>(count)));
                rig.family->session.onDocumentThread([&] {
                    zoneId = rig.object<core::MultisampleResource>(MULTISAMPLE).getZonesItem(index)->getObjectId();
                });
                switch (pick(4)) {
                case 0:
                    rig.send(change("enum_value_change_request", zoneId, Zone::ZoneLogicAttributeDefinition::ID,
                                    "enum_value_id", pick(2)));
                    break;
                case 1:
                    rig.send(setting("int32_value_change_request", zoneId, Zone::HighKeyCfAttributeDefinition::ID,
                                     pick(8)));
                    break;
                case 2:
                    rig.send(setting("int32_value_change_request", zoneId, Zone::LowKeyAttributeDefinition::ID,
                                     30 + pick(30)));
                    break;
                default:
                    rig.send(frontend::RecordBuilder("set_pointer_value_to_null_change_request")
                                 .set("object_id", zoneId)
                                 .set("property_id", Zone::ResourceRelationshipDefinition::ID)
                                 .build());
                    break;
                }
            }
            if (pick(3) != 0) {
                continue;   // this batch grows with the next record
            }
            rig.tick();
            if (pick(4) == 0) {
                audio.waitForApplied();
            }
        }
        rig.family->session.onDocumentThread([&] { rig.manager.publish(); });
        audio.waitForApplied();
        EXPECT_EQ(seen.allocations.load(), 0u);
        EXPECT_GT(seen.sounded.load(), 0u);
        EXPECT_EQ(seen.strays.load(), 0u);
    }
    rig.family->session.onDocumentThread([&] {
        const auto& multisample = rig.object<core::MultisampleResource>(MULTISAMPLE);
        ASSERT_EQ(node.getChildren().size(), multisample.getZonesCount());
        for (std::size_t index = 0; index < multisample.getZonesCount(); ++index) {
            const auto& zone = dynamic_cast<const core::MultisampleZone&>(*multisample.getZonesItem(index));
            const core::MultisampleZoneNode& zoneNode = *node.getChildren().at(index);
            SCOPED_TRACE(index);
            EXPECT_EQ(&zoneNode.getObject()->getModelObject(), &zone);
            EXPECT_EQ(zoneNode.mLowKey, zone.getLowKey());
            EXPECT_EQ(zoneNode.mHighKeyCf, zone.getHighKeyCf());
            EXPECT_EQ(zoneNode.mZoneLogic, core::integerOf(zone.getZoneLogic()));
            EXPECT_EQ(zoneNode.getSampleNode() != nullptr, zone.getResource() != nullptr);
        }
    });
    EXPECT_EQ(rig.settle(), 0u);
}

} // namespace
} // namespace kst::model_test::sampler_nodes
