// Random edits of hardware outputs' "sources" from the document thread while an audio thread applies the batches
// and sums the outputs: after every batch each output's node lists the nodes of its model list, in order, also
// once a list outgrew the room its node started with.
#include "engine/process/tests/PrepareBlockThread.h"
#include "engine/process/tests/ProjectModel.h"
#include "engine/process/tests/SourceListEdits.h"

#include "engine/model/core/DestinationIoBus.h"
#include "engine/routing/RoutingNodes.h"

#include "engine/graph/Context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <random>
#include <vector>

namespace kst::process_test {
namespace {

constexpr std::size_t SOURCES = 100;

TEST(RoutingGraphConcurrencyTest, SourceEditsWhileTheProjectRunsKeepEveryNodeListInStepWithItsModel)
{
    ProjectModel project;
    std::vector<SmartPtr<ModelObject>> sources;
    for (std::size_t i = 0; i < SOURCES; ++i) {
        sources.push_back(project.make("track_post_fader_audio_source"));
    }
    std::array<core::DestinationIoBus*, 2> outputs{};
    for (std::size_t d = 0; d < outputs.size(); ++d) {
        const SmartPtr<ModelObject> made = project.make("engine_hardware_audio_destination");
        outputs[d] = &dynamic_cast<core::DestinationIoBus&>(*made);
        project.document().insertIntoEngineHardwareAudioDestinations(made.get(), d);
    }
    core::KestrelDocumentNode& root = project.build();
    std::array<core::EngineHardwareAudioDestinationNode*, 2> nodes{};
    for (std::size_t d = 0; d < outputs.size(); ++d) {
        nodes[d] = dynamic_cast<core::EngineHardwareAudioDestinationNode*>(outputs[d]->getNode());
        ASSERT_NE(nodes[d], nullptr);
    }

    std::mt19937 random(114);
    const auto pick = [&random](std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    {
        engine::Context context;
        context.sampleRate = ProjectModel::SAMPLE_RATE;
        context.blockFrames = 64;
        const PrepareBlockThread audio(root, [&] {
            for (core::EngineHardwareAudioDestinationNode* node : nodes) {
                node->processf(&context);
            }
        });
        for (int batch = 0; batch < 400; ++batch) {
            project.action([&] {
                for (int edit = std::uniform_int_distribution<int>(1, 6)(random); edit > 0; --edit) {
                    editSourcesAtRandom(*outputs[pick(outputs.size())], sources, random, 2, 300);
                }
            });
            audio.waitForAppliedBatches();
            for (core::DestinationIoBus* output : outputs) {
                ASSERT_TRUE(nodeFollowsModel(*output)) << "after batch " << batch;
            }
            project.tick();
        }
        EXPECT_GT(std::max(nodes[0]->getSourceCapacity(), nodes[1]->getSourceCapacity()),
                  core::DestinationIoBus::RESERVED_SOURCES)
            << "a list outgrew its first room";
        EXPECT_EQ(nodes[0]->getRefusedInsertCount() + nodes[1]->getRefusedInsertCount(), 0u);
    }
    // The sources' nodes go through the audio side, after no list holds them.
    project.edit([&] {
        for (core::DestinationIoBus* output : outputs) {
            output->removeAllSources();
        }
    });
    project.edit([&] { sources.clear(); });
}

} // namespace
} // namespace kst::process_test
