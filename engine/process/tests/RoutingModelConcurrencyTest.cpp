// A routing object's flag stored from the front end's side, batch after batch, while an audio thread applies the
// batches and reads the flag of the object's node: the node follows every store and ends with the last value. A
// control-script source's include-in-all-inputs flag, a hardware output's cue-and-preview flag and the monitoring
// router's two switches.
#include "engine/process/tests/PrepareBlockThread.h"
#include "engine/process/tests/ProjectModel.h"

#include "engine/model/core/ControlScriptNoteSource.h"
#include "engine/model/core/EngineHardwareAudioDestination.h"
#include "engine/model/core/MonitoringRouter.h"
#include "engine/notes/NoteNodes.h"
#include "engine/routing/RoutingNodes.h"

#include "engine/midi/NoteEventRings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>

namespace kst::process_test {
namespace {

/// Inserts object with insert, then stores random flags with store in 300 batches while the project runs, and
/// checks after each batch and at the end that nodeFlag(node) holds the last flag stored, which ends in last.
template <typename Record, typename Node, typename Insert, typename Store, typename NodeFlag>
void expectNodeFollowsStores(ProjectModel& project, Record& object, Insert insert, Store store, NodeFlag nodeFlag,
                             std::uint32_t seed, bool& last)
{
    core::KestrelDocumentNode& root = project.build();
    project.action([&] { insert(project.document(), object); });
    project.chunk();
    const auto* node = dynamic_cast<const Node*>(object.getNode());
    ASSERT_NE(node, nullptr);

    std::mt19937 random(seed);
    {
        // The audio thread reads the flag as its blocks do; counting the set ones keeps the read.
        std::atomic<std::uint64_t> flaggedBlocks{0};
        const PrepareBlockThread audio(root, [&] {
            if (nodeFlag(*node)) {
                flaggedBlocks.fetch_add(1, std::memory_order_relaxed);   // this thread's alone: no partner
            }
        });
        for (int batch = 0; batch < 300; ++batch) {
            project.action([&] {
                const int stores = std::uniform_int_distribution<int>(1, 3)(random);
                for (int index = 0; index < stores; ++index) {
                    last = std::uniform_int_distribution<int>(0, 1)(random) == 1;
                    store(object, last);
                }
            });
            audio.waitForAppliedBatches();
            ASSERT_EQ(nodeFlag(*node), last) << "after batch " << batch;
            project.tick();
        }
    }
    EXPECT_EQ(nodeFlag(*node), last);
}

TEST(NoteSourceModelConcurrencyTest, IncludeStoresWhileTheProjectRunsLeaveTheNodeWithTheLastValue)
{
    constexpr std::int32_t INPUT = 9;
    ProjectModel project;
    SmartPtr<ModelObject> made = project.make("control_script_note_source");
    auto& source = dynamic_cast<core::ControlScriptNoteSource&>(*made);
    core::ControlScriptNoteSourceClass::ControlSurfaceNoteInputIdAttributeDefinition::in(*source.getClassDefinition())
        .setValueSilently(source, INPUT);
    engine::NoteInputMergeSet::set(INPUT, true);
    bool last = true;
    expectNodeFollowsStores<core::ControlScriptNoteSource, core::ControlScriptNoteSourceNode>(
        project, source,
        [](core::KestrelDocument& document, ModelObject& item) { document.insertIntoControlScriptNoteSources(&item, 0); },
        [](core::ControlScriptNoteSource& object, bool flag) { object.setIncludeInAllInputs(flag); },
        [](const core::ControlScriptNoteSourceNode& node) { return node.isMerged(); }, 75, last);
    EXPECT_EQ(source.getIncludeInAllInputs(), last);
    engine::NoteInputMergeSet::set(INPUT, false);
}

TEST(DestinationModelConcurrencyTest, CueFlagStoresWhileTheProjectRunsLeaveTheNodeWithTheLastValue)
{
    ProjectModel project;
    SmartPtr<ModelObject> made = project.make("engine_hardware_audio_destination");
    auto& output = dynamic_cast<core::EngineHardwareAudioDestination&>(*made);
    bool last = false;
    expectNodeFollowsStores<core::EngineHardwareAudioDestination, core::EngineHardwareAudioDestinationNode>(
        project, output,
        [](core::KestrelDocument& document, ModelObject& item) {
            document.insertIntoEngineHardwareAudioDestinations(&item, 0);
        },
        [](core::EngineHardwareAudioDestination& object, bool flag) { object.setShouldBeUsedForCueAndPreview(flag); },
        [](const core::EngineHardwareAudioDestinationNode& node) { return node.isUsedForCueAndPreview(); }, 76, last);
    EXPECT_EQ(output.getShouldBeUsedForCueAndPreview(), last);
}

TEST(MonitoringRouterModelConcurrencyTest, SwitchStoresWhileTheProjectRunsLeaveTheNodeWithTheLastValues)
{
    using Router = core::MonitoringRouter;
    using Node = core::MonitoringRouterNode;
    const auto routerOf = [](ProjectModel& project) -> Router& {
        return dynamic_cast<Router&>(*project.document().getMonitoringRouter());
    };
    // The router is a fixed child of the project: it is there from the build.
    const auto alreadyThere = [](core::KestrelDocument&, ModelObject&) {};
    {
        ProjectModel project;
        Router& router = routerOf(project);
        bool last = false;
        expectNodeFollowsStores<Router, Node>(
            project, router, alreadyThere, [](Router& object, bool flag) { object.setMonoPreview(flag); },
            [](const Node& node) { return node.isMonoPreview(); }, 77, last);
        EXPECT_EQ(router.getMonoPreview(), last);
    }
    {
        ProjectModel project;
        Router& router = routerOf(project);
        bool last = false;
        expectNodeFollowsStores<Router, Node>(
            project, router, alreadyThere, [](Router& object, bool flag) { object.setSoloAsCue(flag); },
            [](const Node& node) { return node.isSoloAsCue(); }, 78, last);
        EXPECT_EQ(router.getSoloAsCue(), last);
    }
}

} // namespace
} // namespace kst::process_test
