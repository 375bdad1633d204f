// A clip's playback events in a project document: the arrays that playback_events.py packs, turned into the list a
// clip content node plays, each audio start bound to the media item and onset timeline node its lookup ids name;
// then, with the node manager applying each action's batch in place of the audio thread, what a playing clip's list
// holds while file references and onset timelines leave the document, list after list is swapped, and a clip
// automation's event timeline is replaced under its node: the audio side makes no heap call, nothing is left
// dangling, nothing is deleted twice (ASan and LSan see the rest).
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/SequencerNodeFactories.h"

#include "engine/sequencer/AutomationTimelineNodes.h"
#include "engine/sequencer/ClipContentTimelineNodes.h"
#include "engine/sequencer/PlaybackEvents.h"
#include "engine/sequencer/TimelineNodes.h"

#include "engine/sampling/EngineAudioFileReference.h"

#include "engine/model/core/AbsoluteClipAutomationTimeline.h"
#include "engine/model/core/AudioNoteClipContentTimeline.h"
#include "engine/model/core/AudioNoteClipEvent.h"
#include "engine/model/core/DocumentState.h"
#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/MatrixSlot.h"
#include "engine/model/core/MatrixTrackSlots.h"
#include "engine/model/core/MediaManager.h"
#include "engine/model/core/OnsetEventTimeline.h"
#include "engine/model/core/SharedOnsetTimelines.h"
#include "engine/track/Track.h"
#include "engine/model/core/TrackGroup.h"

#include "engine/node/NodeManager.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/media/SampleMediaItem.h"

#include "orrery/core/GeneratedAccessors.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/tests/BesideTestProgram.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using base::core::tests::besideTestProgram;

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;
using Bytes = std::vector<std::uint8_t>;

/// The arrays playback_events.py wrote, by name.
const std::map<std::string, Bytes>& fixtures()
{
    static const std::map<std::string, Bytes> arrays = [] {
        std::map<std::string, Bytes> read;
        std::ifstream file(besideTestProgram(ENGINE_MODEL_PLAYBACK_FIXTURES));
        std::string line;
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string name;
            std::string hex;
            fields >> name >> hex;
            Bytes& bytes = read[name];
            for (std::size_t at = 0; hex != "-" && at + 1 < hex.size(); at += 2) {
                bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(at, 2), nullptr, 16)));
            }
        }
        return read;
    }();
    return arrays;
}

const Bytes& fixture(const char* name)
{
    const auto found = fixtures().find(name);
    EXPECT_NE(found, fixtures().end()) << name;
    static const Bytes none;
    return found != fixtures().end() ? found->second : none;
}

/// The record at index of an array, as its bytes.
Bytes recordBytes(const Bytes& bytes, std::size_t index)
{
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(index * core::PlaybackEvent::SIZE);
    return Bytes(first, first + static_cast<std::ptrdiff_t>(core::PlaybackEvent::SIZE));
}

Bytes asBytes(const core::PlaybackEvent& event)
{
    Bytes bytes(sizeof event);
    std::memcpy(bytes.data(), &event, sizeof event);
    return bytes;
}

/// A project document with its track group's master track, whose launcher column's first slot holds an audio clip;
/// its media managers and document states hold what playback_events.py names: file 7 in both managers, file 8 in
/// the preview one; onset timelines 9 (document state) and 10 (preview state), each with a node, and 11 (document
/// state) without one.
class ClipPlaybackEventsTest : public ::testing::Test {
protected:
    ClipPlaybackEventsTest()
    {
        static std::once_flag pools;
        std::call_once(pools, [] { base::core::createFixedBlockPools(); });
        mDocument = newDocumentRoot(mModel);
        auto& group = dynamic_cast<core::TrackGroup&>(*mDocument->getTrackGroup());
        auto& track = dynamic_cast<core::Track&>(*group.getMasterTrack());
        auto& column = dynamic_cast<core::MatrixTrackSlots&>(*track.getMatrixSlots());
        SmartPtr<ModelObject> slot = newCoreObject(mModel, "matrix_slot", 500);
        column.insertIntoSlots(slot.get(), 0);
        mClip = newCoreObject(mModel, "audio_note_clip_event", 600);
        dynamic_cast<core::MatrixSlot&>(*slot).setClip(mClip.get());

        using Document = core::KestrelDocumentClass;
        mDocumentManager = manager<Document::MediaManagerRelationshipDefinition>(3388, {7});
        mPreviewManager = manager<Document::PreviewMediaManagerRelationshipDefinition>(3389, {7, 8});
        state<Document::DocumentStateRelationshipDefinition>(4331, {9, 11});
        state<Document::PreviewDocumentStateRelationshipDefinition>(4452, {10});
        for (const std::int32_t id : {9, 10}) {
            mOnsetNodes[id] =
                dynamic_cast<core::EngineObject&>(*mOnsetTimelines.at(id)).createNode<core::EngineObjectNode>();
        }
    }
    /// Outside any action the objects leave their nodes to whoever made them, here the test.
    ~ClipPlaybackEventsTest() override
    {
        core::EngineObjectNode* contentNode = mClip != nullptr ? content().getNode() : nullptr;
        mClip = nullptr;
        mDocument = nullptr;
        delete contentNode;
        for (const auto& [id, node] : mOnsetNodes) {
            delete node;
        }
    }

    core::AudioNoteClipContentTimeline& content() const
    {
        return dynamic_cast<core::AudioNoteClipContentTimeline&>(
            *dynamic_cast<core::AudioNoteClipEvent&>(*mClip).getContentTimeline());
    }
    core::EngineAudioFileReference& reference(std::int32_t id) const
    {
        return dynamic_cast<core::EngineAudioFileReference&>(*mReferences.at(id));
    }
    core::EngineObjectNode* onsetNode(std::int32_t id) const
    {
        return dynamic_cast<core::EngineObject&>(*mOnsetTimelines.at(id)).getNode();
    }

    const SequencerNodeFactories mFactories;
    orrery::core::Model& mModel = schemaModel();
    SmartPtr<core::KestrelDocument> mDocument;
    SmartPtr<ModelObject> mClip;
    core::MediaManager* mDocumentManager = nullptr;
    core::MediaManager* mPreviewManager = nullptr;
    /// The first reference and the timeline made for each lookup id.
    std::map<std::int32_t, ModelObject*> mReferences;
    std::map<std::int32_t, ModelObject*> mOnsetTimelines;
    /// The onset timelines' nodes that no node manager deletes.
    std::map<std::int32_t, core::EngineObjectNode*> mOnsetNodes;

private:
    template <typename Member>
    core::MediaManager* manager(std::int32_t memberId, std::initializer_list<std::int32_t> ids)
    {
        SmartPtr<ModelObject> made = newCoreObject(mModel, "media_manager", memberId);
        auto& media = dynamic_cast<core::MediaManager&>(*made);
        for (const std::int32_t id : ids) {
            auto reference = newCoreObject<core::EngineAudioFileReference>(mModel, "engine_audio_file_reference",
                                                                           memberId * 10 + id);
            setAsRead<core::EngineAudioFileReferenceClass::EngineLookupIdAttributeDefinition>(*reference, id);
            // No file there: the cache still makes the item, which fails to load.
            const std::string path = "/nonexistent/" + std::to_string(memberId * 10 + id) + ".wav";
            setAsRead<core::EngineAudioFileReferenceClass::LocalPlaybackPathAttributeDefinition>(
                *reference, base::core::String(path.c_str()));
            reference->onRead();
            media.insertIntoEngineAudioFileReferences(reference.get(), media.getEngineAudioFileReferencesCount());
            mReferences.emplace(id, reference.get());
        }
        orrery::core::replaceValue<Member>(*mDocument, made.get());
        return &media;
    }
    template <typename Member>
    void state(std::int32_t memberId, std::initializer_list<std::int32_t> ids)
    {
        SmartPtr<ModelObject> made = newCoreObject(mModel, "document_state", memberId);
        auto& shared = dynamic_cast<core::SharedOnsetTimelines&>(
            *dynamic_cast<core::DocumentState&>(*made).getSharedOnsetTimelines());
        for (const std::int32_t id : ids) {
            SmartPtr<ModelObject> timeline = newCoreObject(mModel, "onset_event_timeline", memberId * 10 + id);
            setAsRead<core::OnsetEventTimelineClass::EngineLookupIdAttributeDefinition>(*timeline, id);
            shared.insertIntoTimelines(timeline.get(), shared.getTimelinesCount());
            mOnsetTimelines[id] = timeline.get();
        }
        orrery::core::replaceValue<Member>(*mDocument, made.get());
    }
};

TEST_F(ClipPlaybackEventsTest, ArraysBecomeListsWhoseAudioStartsBindTheFirstMatchOfTheDocumentOrNothing)
{
    const struct {
        const char* array;
        std::size_t records;
        std::int32_t file;    // the lookup id bound; 0 for none
        std::int32_t onsets;  // the same for the onset timeline
        bool inDocument;
    } rows[] = {
        {"empty", 0, 0, 0, true},
        {"two_records_and_15_bytes", 2, 0, 0, true},
        {"note_with_media_bytes", 1, 0, 0, true},
        {"audio_in_both_managers", 1, 7, 9, true},
        {"audio_in_preview_only", 1, 8, 10, true},
        {"audio_found_nowhere", 1, 0, 0, true},
        {"audio_onset_without_node", 1, 7, 0, true},
        {"audio_in_both_managers", 1, 0, 0, false},
    };
    const SmartPtr<ModelObject> outside = newCoreObject(mModel, "audio_note_clip_content_timeline", 700);
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.array) + (row.inDocument ? "" : " outside any document"));
        const Bytes& bytes = fixture(row.array);
        const auto list = core::makeEnginePlaybackEvents(row.inDocument ? content() : *outside, bytes);
        ASSERT_EQ(list->getEvents().size(), row.records);
        for (std::size_t index = 0; index < row.records; ++index) {
            const core::PlaybackEvent& event = list->getEvents()[index];
            if (event.kind != core::PlaybackEvent::AUDIO_START) {
                EXPECT_EQ(asBytes(event), recordBytes(bytes, index)) << "copied unchanged";
                continue;
            }
            // The bound fields apart, the record is the array's.
            Bytes expected = recordBytes(bytes, index);
            std::memset(expected.data() + 16, 0, 16);
            Bytes bound = asBytes(event);
            std::memset(bound.data() + 16, 0, 16);
            EXPECT_EQ(bound, expected);
            EXPECT_EQ(event.getMediaItem(), row.file != 0 ? reference(row.file).getReferrer().getItem() : nullptr);
            EXPECT_EQ(event.getOnsetTimelineNode(), row.onsets != 0 ? onsetNode(row.onsets) : nullptr);
        }
        EXPECT_EQ(list->getHeldItemCount(), row.file != 0 ? 1u : 0u);
    }
    EXPECT_EQ(reference(7).getOwner(), mDocumentManager) << "the document's own manager comes first";
    EXPECT_NE(reference(7).getReferrer().getItem(),
              dynamic_cast<core::EngineAudioFileReference&>(*mPreviewManager->getEngineAudioFileReferencesItem(0))
                  .getReferrer()
                  .getItem());
}

/// Actions of a node manager whose batches this thread applies as the audio thread would, between them.
class Actions {
public:
    Actions() { core::NodeManager::setNodeEditsEnabled(true); }
    ~Actions() { core::NodeManager::setNodeEditsEnabled(false); }

    /// Runs edit in an action and applies its batch, counting the heap calls of applying it.
    template <typename Edit>
    void apply(Edit edit)
    {
        mManager.beginBatch();
        {
            const core::NodeManager::CurrentScope scope(&mManager);
            edit();
        }
        mManager.publishBatch();
        const engine::tests::AllocationCounter counter;
        mManager.applyPublishedBatchesRtSafe();
        mAudioAllocations += counter.getCount();
    }
    /// The document thread's tick: applied batches freed, released nodes deleted after their objects.
    void tick() { mManager.deliverComponentMessages(); }
    template <typename Edit>
    void applyAndTick(Edit edit)
    {
        apply(edit);
        tick();
    }

    std::size_t getAudioAllocations() const noexcept { return mAudioAllocations; }
    std::size_t getPendingDeletions() const noexcept { return mManager.getPendingDeletionCount(); }

private:
    core::NodeManager mManager;
    std::size_t mAudioAllocations = 0;
};

TEST_F(ClipPlaybackEventsTest, APlayingClipsListOutlivesNothingItBindsAndEveryNodeGoesOnce)
{
    Actions actions;
    core::AudioNoteClipContentTimeline& timeline = content();
    const auto& node = *timeline.createNode<core::AudioNoteClipContentTimelineNode>();
    engine::SampleMediaItem* item = reference(7).getReferrer().getItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->getHolderCount(), 1u);

    actions.applyAndTick([&] { timeline.setEnginePlaybackEvents(fixture("audio_in_both_managers")); });
    ASSERT_EQ(node.getPlaybackEvents().getEvents().size(), 1u);
    EXPECT_EQ(node.getPlaybackEventsVersion(), 1u);
    EXPECT_EQ(node.getPlaybackEvents().getEvents()[0].getOnsetTimelineNode(), onsetNode(9));
    EXPECT_EQ(item->getHolderCount(), 2u) << "the reference's and the list's";

    // The onset timeline leaves: a list without it is in place before its node goes.
    actions.applyAndTick([&] {
        auto& shared = dynamic_cast<core::SharedOnsetTimelines&>(
            *dynamic_cast<core::DocumentState&>(*mDocument->getDocumentState()).getSharedOnsetTimelines());
        shared.removeFromTimelines(shared.getTimelinesItem(0), 0, true);
    });
    mOnsetNodes.erase(9);
    EXPECT_EQ(actions.getPendingDeletions(), 0u) << "the onset timeline and its node are gone";
    EXPECT_EQ(node.getPlaybackEventsVersion(), 2u);
    EXPECT_EQ(node.getPlaybackEvents().getEvents()[0].getOnsetTimelineNode(), nullptr);
    EXPECT_EQ(node.getPlaybackEvents().getEvents()[0].getMediaItem(), item);

    // The file reference leaves: the list it had bound holds the item until it is back on this thread.
    actions.apply([&] { mDocumentManager->removeFromEngineAudioFileReferences(&reference(7), 0, true); });
    EXPECT_EQ(node.getPlaybackEventsVersion(), 3u);
    EXPECT_EQ(node.getPlaybackEvents().getEvents()[0].getMediaItem(), nullptr);
    EXPECT_EQ(node.getPlaybackEvents().getHeldItemCount(), 0u);
    EXPECT_EQ(item->getHolderCount(), 1u) << "the replaced list's, travelling back with its batch";
    EXPECT_EQ(item->getState(), engine::SampleMediaItem::STATE_FAILED);
    actions.tick();
    EXPECT_EQ(item->getHolderCount(), 0u);
    mReferences.erase(7);

    // Lists swapped again and again: the audio side swaps pointers, the lists go back to be freed here.
    const char* arrays[] = {"two_records_and_15_bytes", "audio_in_preview_only", "empty", "note_with_media_bytes"};
    for (std::uint32_t swap = 0; swap < 100; ++swap) {
        actions.applyAndTick([&] { timeline.setEnginePlaybackEvents(fixture(arrays[swap % 4])); });
    }
    EXPECT_EQ(node.getPlaybackEventsVersion(), 103u);
    EXPECT_EQ(node.getPlaybackEvents().getEvents().size(), 1u);
    EXPECT_EQ(actions.getAudioAllocations(), 0u);

    // A clip automation whose event timeline is replaced twice under its node, which keeps the first one's node.
    SmartPtr<ModelObject> automationObject = newCoreObject(mModel, "absolute_clip_automation_timeline", 800);
    auto& automation = dynamic_cast<core::AbsoluteClipAutomationTimeline&>(*automationObject);
    actions.applyAndTick([&] { timeline.insertIntoAbsoluteAutomationTimelines(automationObject.get(), 0); });
    auto& automationNode = dynamic_cast<core::ClipAutomationTimelineNode&>(*automation.getNode());
    ASSERT_EQ(node.getChildList(core::ClipContentTimeline::ABSOLUTE_AUTOMATION_CHILD_LIST).size(), 1u);
    ModelObject* first = automation.getAutomationEventTimeline();
    core::AutomationEventTimelineNode* points = automationNode.getAutomationEventTimelineNode();
    ASSERT_NE(points, nullptr);
    for (std::int32_t id : {801, 802}) {
        actions.applyAndTick([&] {
            automation.setAutomationEventTimeline(newCoreObject(mModel, "float_automation_event_timeline", id).get());
        });
        EXPECT_EQ(automation.getReplacedEventTimeline(), first);
        EXPECT_EQ(automation.getAutomationEventTimeline()->getObjectId(), id);
        // The node reads the event timeline's node it holds, which must still be there.
        actions.applyAndTick([&] { automation.setFreeRunSilently(id == 801); });
        EXPECT_EQ(automationNode.getAutomationEventTimelineNode(), points);
        EXPECT_EQ(automationNode.isFreeRunning(), id == 801);
    }
    automationObject = nullptr;

    // The clip goes, with its content, the automation and the event timelines, each node once.
    actions.applyAndTick([&] {
        dynamic_cast<core::MatrixSlot&>(*mClip->getOwner()).setClip(nullptr);
        mClip = nullptr;
    });
    EXPECT_EQ(actions.getPendingDeletions(), 0u);
    EXPECT_EQ(actions.getAudioAllocations(), 0u);
}

} // namespace
} // namespace kst::model_test
