// Seeded random choices of a chain's audio input source, its compensation delay and the compensation switch from
// the document thread, while an audio thread applies the batches and runs the input's routing component, whose
// selector delays the chosen source: after every batch the selector's node follows its model, its lines run the
// effective delay, and every block the component hands on is one of the sources, delayed or not, or silence.
#include "engine/process/tests/PrepareBlockThread.h"
#include "engine/process/tests/ProjectModel.h"

#include "engine/model/core/SourceRoutingComponent.h"
#include "engine/model/core/SourceSelector.h"
#include "engine/routing/AudioSourceNodes.h"
#include "engine/routing/RoutingComponentNodes.h"
#include "engine/routing/SourceSelectorNode.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>

namespace kst::process_test {
namespace {

constexpr std::uint32_t BLOCK_FRAMES = 256;

/// A stereo outport that plays value on every frame of every block.
std::unique_ptr<engine::AudioOutport> playing(float value)
{
    auto outport = std::make_unique<engine::AudioOutport>(BLOCK_FRAMES, 2);
    outport->getBuffer()->setConstant(value);
    return outport;
}

/// Whether each frame of both channels is 0 or one of the sources' values.
bool holdsOnlySourceValues(const engine::AudioBuffer* buffer, std::uint32_t frames)
{
    if (buffer == nullptr || buffer->getChannelCount() != 2) {
        return false;
    }
    const std::uint32_t samples = buffer->isConstant() ? 2 : frames * 2;
    return std::all_of(buffer->getSamples(), buffer->getSamples() + samples,
                       [](float sample) { return sample == 0.0f || sample == 1.0f || sample == 2.0f; });
}

TEST(SourceSelectionConcurrencyTest, SelectionAndDelayEditsWhileTheAudioThreadRunsTheSelectingComponent)
{
    ProjectModel project;
    const SmartPtr<ModelObject> input = project.make("audio_in_routing_component");
    std::array<SmartPtr<ModelObject>, 2> sources{project.make("selectable_audio_source"),
                                                  project.make("selectable_audio_source")};
    std::array<std::unique_ptr<engine::AudioOutport>, 2> played{playing(1.0f), playing(2.0f)};
    core::KestrelDocumentNode& root = project.build();
    auto& selector = dynamic_cast<core::SourceSelector&>(*dynamic_cast<core::SourceRoutingComponent&>(*input).getSource());
    core::AudioInputSourceRoutingComponentNode* component = nullptr;
    project.action([&] {
        for (std::size_t i = 0; i < sources.size(); ++i) {
            dynamic_cast<core::EngineObject&>(*sources[i])
                .createNode<core::SelectableAudioSourceNode>()
                ->setAudioOutport(played[i].get());
        }
        component =
            dynamic_cast<core::EngineObject&>(*input).createNode<core::AudioInputSourceRoutingComponentNode>();
        component->refreshProcessFunc();
    });
    project.chunk();
    ASSERT_NE(component->getSelector(), nullptr);
    const core::SourceSelectorNode& node = *component->getSelector();

    std::mt19937 random(131);
    const auto pick = [&random](std::int32_t count) { return std::uniform_int_distribution<std::int32_t>(0, count - 1)(random); };
    std::uint64_t blocks = 0;   // the audio thread's until it is joined
    std::atomic<bool> wrongBlock{false};
    {
        engine::Context context;
        context.sampleRate = ProjectModel::SAMPLE_RATE;
        context.blockFrames = BLOCK_FRAMES;
        const PrepareBlockThread audio(root, [&] {
            component->getProcessFunc()(&context);
            ++blocks;
            const auto* heard = static_cast<const engine::AudioBuffer*>(component->getOutport(0)->findBuffer());
            if (!holdsOnlySourceValues(heard, BLOCK_FRAMES)) {
                wrongBlock.store(true, std::memory_order_relaxed);
            }
        });
        for (int batch = 0; batch < 300; ++batch) {
            project.action([&] {
                for (int edit = 1 + pick(3); edit > 0; --edit) {
                    switch (pick(3)) {
                    case 0: {
                        const std::int32_t choice = pick(3);
                        selector.setEngineSource(choice < 2 ? sources[static_cast<std::size_t>(choice)].get() : nullptr);
                        break;
                    }
                    case 1: selector.setCompensationDelay(pick(5) == 0 ? -pick(100) : pick(600)); break;
                    default: selector.setShouldCompensateDelay(pick(2) == 0); break;
                    }
                }
            });
            audio.waitForAppliedBatches();
            ASSERT_EQ(node.getSelectedSource(), core::SourceSelector::existingNodeOf(selector.getEngineSource()))
                << "after batch " << batch;
            ASSERT_EQ(node.getDelay(), selector.getCompensationDelay()) << "after batch " << batch;
            ASSERT_EQ(node.isCompensating(), selector.getShouldCompensateDelay()) << "after batch " << batch;
            ASSERT_EQ(node.getLineDelay(),
                      selector.getShouldCompensateDelay() ? std::max(selector.getCompensationDelay(), 0) : 0)
                << "after batch " << batch;
            project.tick();
        }
    }
    EXPECT_GT(blocks, 0u);
    EXPECT_FALSE(wrongBlock.load());
    project.edit([&] {
        selector.setEngineSource(nullptr);
    });
    project.edit([&] { sources = {}; });
}

} // namespace
} // namespace kst::process_test
