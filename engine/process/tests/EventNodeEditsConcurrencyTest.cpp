// Edits of a track's arrangement clips from the front end's side, batch after batch, while an audio thread applies
// the batches and, every block, reads the nodes as the sequencers do: four sequencers in the clip timeline's slots
// hear each move, and a reader walks the clips' launch settings, fade-in and fade records. After every batch each
// node holds what its object holds; every fade block the edits make is freed once (ASan).
#include "engine/process/tests/PrepareBlockThread.h"
#include "engine/process/tests/ProjectDocument.h"
#include "engine/process/tests/ProjectModel.h"

#include "engine/sequencer/ClipEventNodes.h"
#include "engine/sequencer/EventTimelineObserver.h"
#include "engine/sequencer/TimelineNodes.h"

#include "engine/model/core/AudioNoteClipEvent.h"
#include "engine/model/core/ClipEvent.h"
#include "engine/model/core/EventTimeline.h"
#include "engine/model/core/NoteClipEvent.h"
#include "engine/model/core/TrackGroup.h"

#include "orrery/core/GeneratedAccessors.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace kst::process_test {
namespace {

/// A sequencer in a slot of the point timeline's node: it counts what it hears. Audio thread only.
class CountingSequencer final : public core::EventTimelineObserver {
public:
    void detachTimeline() override {}
    void eventAdded(std::uint32_t, core::EngineObjectNode*) override {}
    void eventRemoved(std::uint32_t, core::EngineObjectNode*) override {}
    void allEventsChanged() override {}
    void eventChanged(core::EventNode& event, bool valueChanged) override
    {
        mMoves += !valueChanged && dynamic_cast<core::AudioNoteClipEventNode*>(&event) != nullptr ? 1 : 0;
    }
    void setLoopSource(const core::CueMarkerTimelineNode*) override {}

    std::uint64_t mMoves = 0;
};

constexpr std::size_t CLIPS = 4;

/// One edit of the front end's, chosen by random: a clip's follow-action delay, loop-start reference, fade-in, fade
/// records (0 to 400 bytes) or time.
void editOnce(const std::vector<core::AudioNoteClipEvent*>& clips, std::mt19937& random)
{
    const auto any = [&random](std::size_t end) { return std::uniform_int_distribution<std::size_t>(0, end - 1)(random); };
    core::AudioNoteClipEvent& clip = *clips[any(CLIPS)];
    switch (std::uniform_int_distribution<int>(1, 5)(random)) {
    case 1:
        orrery::core::setFromClient<core::ClipEventClass::FollowActionDelayAttributeDefinition>(clip, any(64) * 0.5);
        break;
    case 2:
        orrery::core::setFromClient<core::ClipEventClass::UseLoopStartAsQuantizationReferenceAttributeDefinition>(
            clip, any(2) == 1);
        break;
    case 3:
        orrery::core::setFromClient<core::AudioNoteClipEventClass::FadeInTimeAttributeDefinition>(
            clip, any(9) * 0.25 - 1.0);
        break;
    case 4: {
        std::vector<std::uint8_t> bytes(any(401));
        for (std::uint8_t& byte : bytes) {
            byte = static_cast<std::uint8_t>(any(256));
        }
        clip.setEngineClipFadeEvents(bytes);
        break;
    }
    default:
        orrery::core::setFromClient<core::TemporalEventClass::TimeAttributeDefinition>(clip, any(32) * 4.0);
        break;
    }
}

void expectNodesFollow(const std::vector<core::AudioNoteClipEvent*>& clips)
{
    for (core::AudioNoteClipEvent* clip : clips) {
        const auto* node = dynamic_cast<const core::AudioNoteClipEventNode*>(clip->getNode());
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->getTime().getRaw(), engine::BeatTime::fromBeats(clip->getTime()).getRaw());
        EXPECT_EQ(node->getLaunchSettings().followActionDelay, clip->getFollowActionDelay());
        EXPECT_EQ(node->getLaunchSettings().useLoopStartAsQuantizationReference,
                  clip->getUseLoopStartAsQuantizationReference());
        EXPECT_EQ(node->getFadeInTime(), clip->getFadeInTime());
        const std::vector<std::uint8_t>& bytes = clip->getEngineClipFadeEvents();
        const core::ClipFadeRecords fades = node->getFadeRecords();
        ASSERT_EQ(static_cast<std::size_t>(fades.count), bytes.size() / core::ClipFadeRecords::SIZE);
        if (fades.count > 0) {
            EXPECT_EQ(std::memcmp(fades.records, bytes.data(), fades.count * core::ClipFadeRecords::SIZE), 0);
        }
    }
}

TEST(EventNodeEditsConcurrencyTest, ClipEditsWhileTheProjectRunsLeaveEveryNodeAsItsObject)
{
    ProjectModel project;
    const SmartPtr<ModelObject> trackObject = project.make("track");
    ModelObject& trackTimeline = *singleRelationship(*trackObject, "timeline").getValue(*trackObject);
    ModelObject& clipTimelineObject = *singleRelationship(trackTimeline, "clip_timeline").getValue(trackTimeline);
    auto& clipTimeline = dynamic_cast<core::EventTimeline&>(clipTimelineObject);
    std::vector<core::AudioNoteClipEvent*> clips;
    for (std::size_t index = 0; index < CLIPS; ++index) {
        const SmartPtr<ModelObject> clip = project.make("audio_note_clip_event");
        orrery::core::setFromClient<core::TemporalEventClass::TimeAttributeDefinition>(*clip, index * 4.0);
        clipTimeline.insertIntoEvents(clip.get(), index);
        clips.push_back(&dynamic_cast<core::AudioNoteClipEvent&>(*clip));
    }
    dynamic_cast<core::TrackGroup&>(*project.document().getTrackGroup()).insertIntoOwnedMainTracks(trackObject.get(), 0);
    core::KestrelDocumentNode& root = project.build();
    auto* clipsNode = dynamic_cast<core::EventTimelineNode*>(dynamic_cast<core::EngineObject&>(clipTimelineObject).getNode());
    ASSERT_NE(clipsNode, nullptr);
    std::vector<const core::AudioNoteClipEventNode*> clipNodes;
    for (core::AudioNoteClipEvent* clip : clips) {
        clipNodes.push_back(dynamic_cast<const core::AudioNoteClipEventNode*>(clip->getNode()));
        ASSERT_NE(clipNodes.back(), nullptr);
    }

    std::array<CountingSequencer, 4> sequencers;
    std::mt19937 random(105);
    std::atomic<std::uint64_t> read{0};
    {
        bool entered = false;
        const PrepareBlockThread audio(root, [&] {
            if (!entered) {
                // Four sequencers in the slots the track's own sequencers leave.
                for (CountingSequencer& sequencer : sequencers) {
                    clipsNode->addObserver(sequencer);
                }
                entered = true;
            }
            // What the clip sequencer and the lanes read of each clip, every block.
            std::uint64_t sum = 0;
            for (const core::AudioNoteClipEventNode* clip : clipNodes) {
                const core::ClipFadeRecords fades = clip->getFadeRecords();
                sum += static_cast<std::uint64_t>(fades.count) + clip->getSortTime().getRaw() +
                       static_cast<std::uint64_t>(clip->getLaunchSettings().followActionDelay);
                for (std::int32_t record = 0; record < fades.count; ++record) {
                    sum += static_cast<const std::uint8_t*>(fades.records)[record * core::ClipFadeRecords::SIZE];
                }
            }
            read.store(sum, std::memory_order_relaxed);   // this thread's alone: no partner
        });
        for (int batch = 0; batch < 300; ++batch) {
            project.action([&] {
                const int edits = std::uniform_int_distribution<int>(1, 5)(random);
                for (int edit = 0; edit < edits; ++edit) {
                    editOnce(clips, random);
                }
            });
            audio.waitForAppliedBatches();
            expectNodesFollow(clips);
            if (::testing::Test::HasFailure()) {
                FAIL() << "after batch " << batch;
            }
            project.tick();
        }
    }
    // The audio thread has ended: its sequencers leave their slots here.
    std::uint64_t moves = 0;
    for (CountingSequencer& sequencer : sequencers) {
        clipsNode->removeObserver(sequencer);
        moves += sequencer.mMoves;
    }
    EXPECT_GT(moves, 0u) << "the slots hear the clips move";
    expectNodesFollow(clips);
}

} // namespace
} // namespace kst::process_test
