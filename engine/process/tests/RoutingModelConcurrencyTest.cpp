// A control-script source's include-in-all-inputs flag stored from the front end's side, batch after batch, while
// an audio thread applies the batches and reads the flag of the source's node: the node follows every store and
// ends with the last value.
#include "engine/process/tests/PrepareBlockThread.h"
#include "engine/process/tests/ProjectModel.h"

#include "engine/model/core/ControlScriptNoteSource.h"
#include "engine/notes/NoteNodes.h"

#include "engine/midi/NoteEventRings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>

namespace kst::process_test {
namespace {

TEST(NoteSourceModelConcurrencyTest, IncludeStoresWhileTheProjectRunsLeaveTheNodeWithTheLastValue)
{
    constexpr std::int32_t INPUT = 9;
    ProjectModel project;
    core::KestrelDocumentNode& root = project.build();
    SmartPtr<ModelObject> made = project.make("control_script_note_source");
    auto& source = dynamic_cast<core::ControlScriptNoteSource&>(*made);
    core::ControlScriptNoteSourceClass::ControlSurfaceNoteInputIdAttributeDefinition::in(*source.getClassDefinition())
        .setValueSilently(source, INPUT);
    project.action([&] { project.document().insertIntoControlScriptNoteSources(made.get(), 0); });
    project.chunk();
    const auto* node = dynamic_cast<const core::ControlScriptNoteSourceNode*>(source.getNode());
    ASSERT_NE(node, nullptr);
    engine::NoteInputMergeSet::set(INPUT, true);

    std::mt19937 random(75);
    bool last = true;
    {
        // The audio thread reads the flag as its blocks do; counting the merged blocks keeps the read.
        std::atomic<std::uint64_t> mergedBlocks{0};
        const PrepareBlockThread audio(root, [&] {
            if (node->isMerged()) {
                mergedBlocks.fetch_add(1, std::memory_order_relaxed);   // this thread's alone: no partner
            }
        });
        for (int batch = 0; batch < 300; ++batch) {
            project.action([&] {
                const int stores = std::uniform_int_distribution<int>(1, 3)(random);
                for (int store = 0; store < stores; ++store) {
                    last = std::uniform_int_distribution<int>(0, 1)(random) == 1;
                    source.setIncludeInAllInputs(last);
                }
            });
            audio.waitForAppliedBatches();
            ASSERT_EQ(node->isMerged(), last) << "after batch " << batch;
            project.tick();
        }
    }
    EXPECT_EQ(node->isMerged(), last);
    EXPECT_EQ(source.getIncludeInAllInputs(), last);
    engine::NoteInputMergeSet::set(INPUT, false);
}

} // namespace
} // namespace kst::process_test
