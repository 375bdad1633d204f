// Random edits of the document's nine node-bearing lists through the model side, while an audio thread runs the
// document node's prepareBlock: after every batch the node's lists hold the nodes of the model's lists, in order.
#include "engine/process/tests/PrepareBlockThread.h"
#include "engine/process/tests/ProjectModel.h"

#include "engine/model/core/EngineObject.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace kst::process_test {
namespace {

using core::KestrelDocument;

/// One node-bearing list of the document: its child list, a class of its items and its operations.
struct DocumentList {
    // Passed to the node's getChildList, so it must name the same list as the four operations
    // below, which work on the model side.
    std::uint32_t childList;
    // The name given to ProjectModel::make for each new item of this list.
    const char* itemClass;
    std::size_t (KestrelDocument::*count)() const;
    ModelObject* (KestrelDocument::*item)(std::size_t) const;
    void (KestrelDocument::*insert)(ModelObject*, std::size_t);
    void (KestrelDocument::*remove)(ModelObject*, std::size_t, bool);
    void (KestrelDocument::*removeAll)();
};

// List is pasted into the five method names, so one argument picks all the operations of an entry
// and they cannot come from different lists. CHILD_LIST and itemClass are still given by hand and
// have to match it.
#define DOCUMENT_LIST(CHILD_LIST, itemClass, List)                                                               \
    DocumentList                                                                                                  \
    {                                                                                                             \
        KestrelDocument::CHILD_LIST, itemClass, &KestrelDocument::get##List##Count,                               \
            &KestrelDocument::get##List##Item, &KestrelDocument::insertInto##List,                                \
            &KestrelDocument::removeFrom##List, &KestrelDocument::removeAll##List                                 \
    }

// The random pick in the test draws an index from 0 to 8, so these nine entries and that range
// have to change together.
const DocumentList LISTS[] = {
    DOCUMENT_LIST(ENGINE_HARDWARE_AUDIO_SOURCES, "engine_hardware_audio_source", EngineHardwareAudioSources),
    DOCUMENT_LIST(ENGINE_HARDWARE_AUDIO_DESTINATIONS, "engine_hardware_audio_destination",
                  EngineHardwareAudioDestinations),
    DOCUMENT_LIST(CONTROL_SCRIPT_NOTE_SOURCES, "control_script_note_source", ControlScriptNoteSources),
    DOCUMENT_LIST(DIRECT_MIDI_NOTE_DESTINATIONS, "direct_midi_note_destination", DirectMidiNoteDestinations),
    DOCUMENT_LIST(PER_USER_ENGINE_SETTINGS, "per_user_engine_settings", PerUserEngineSettings),
    DOCUMENT_LIST(RECORDED_FILE_NAME_PROVIDERS, "engine_recorded_file_name_provider", RecordedFileNameProviders),
    DOCUMENT_LIST(PORT_OBSERVERS, "audio_port_observer", PortObservers),
    DOCUMENT_LIST(MIDI_CLOCK_MASTER_COMPONENTS, "midi_clock_master_component", MidiClockMasterComponents),
    DOCUMENT_LIST(HARDWARE_CONTROLLERS, "hardware_controller_mappings", HardwareControllers),
};

#undef DOCUMENT_LIST

/// The nodes the model's list should have put in the node's list, in order.
std::vector<core::EngineObjectNode*> modelNodes(const KestrelDocument& document, const DocumentList& list)
{
    std::vector<core::EngineObjectNode*> nodes;
    for (std::size_t index = 0; index < (document.*list.count)(); ++index) {
        // The cast is to a reference: an item that is no EngineObject throws std::bad_cast instead
        // of adding a null entry that could pass for a missing node.
        nodes.push_back(dynamic_cast<core::EngineObject&>(*(document.*list.item)(index)).getNode());
    }
    return nodes;
}

std::vector<core::EngineObjectNode*> nodeEntries(const core::KestrelDocumentNode& node, std::uint32_t list)
{
    return {node.getChildList(list).begin(), node.getChildList(list).end()};
}

TEST(KestrelDocumentNodeConcurrencyTest, RandomEditsOfTheNineListsLeaveTheNodesListsEqualToTheModels)
{
    ProjectModel project;
    core::KestrelDocumentNode& node = project.build();
    KestrelDocument& document = project.document();
    // The fixed seed repeats the same edits on each run with the same standard library, so a
    // failing batch number can be reproduced.
    std::mt19937 random(47);
    {
        // The inner scope ends the audio thread object before the last check on pending deletions,
        // and before the project it works on goes.
        const PrepareBlockThread audio(node);
        for (int batch = 0; batch < 300; ++batch) {
            project.action([&] {
                // One to four edits share one action, so the node also has to apply several edits
                // of the same list in the order they were made.
                const int edits = std::uniform_int_distribution<int>(1, 4)(random);
                for (int edit = 0; edit < edits; ++edit) {
                    const DocumentList& list = LISTS[std::uniform_int_distribution<std::size_t>(0, 8)(random)];
                    // Read again for each edit, because an earlier edit of this batch may have
                    // changed the same list.
                    const std::size_t count = (document.*list.count)();
                    // Of 20 equally likely values, 0 to 10 insert, 11 to 17 remove and 18 to 19
                    // clear. Inserts outweigh single removals so that lists grow between clears.
                    // An empty list always gets an insert, which also keeps count - 1 below from
                    // wrapping round.
                    const int kind = std::uniform_int_distribution<int>(0, 19)(random);
                    if (kind < 11 || count == 0) {
                        // This reference ends with the branch, so from then on the item lives by
                        // what the document holds. The insert index may equal count, which
                        // appends.
                        const SmartPtr<ModelObject> item = project.make(list.itemClass);
                        (document.*list.insert)(item.get(), std::uniform_int_distribution<std::size_t>(0, count)(random));
                    } else if (kind < 18) {
                        const std::size_t index = std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
                        (document.*list.remove)((document.*list.item)(index), index, false);
                    } else {
                        (document.*list.removeAll)();
                    }
                }
            });
            // The edits are only queued until the audio thread applies them. Comparing before this
            // wait could find the node's lists as they were before the batch.
            audio.waitForAppliedBatches();
            for (const DocumentList& list : LISTS) {
                // A fatal assertion, since the edits build on each other and later batches would
                // only repeat the first mismatch.
                ASSERT_EQ(nodeEntries(node, list.childList), modelNodes(document, list))
                    << "list " << list.childList << " after batch " << batch;
            }
            project.tick();
        }
    }
    // Each batch ended with a tick, so the nodes of removed items must have been released and
    // their objects deleted by now.
    EXPECT_EQ(project.manager().getPendingDeletionCount(), 0u);
}

} // namespace
} // namespace kst::process_test
