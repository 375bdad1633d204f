// The nodes of clips made from their model objects: the launch settings by number, the kind of clip, an audio
// clip's fade-in and the sort time it moves, and the timing read from the content's cue markers as they change.
#include "engine/sequencer/tests/TrackSequencerHarness.h"

#include "engine/sequencer/ClipContentTimelineNodes.h"
#include "engine/sequencer/EventNodes.h"

#include "engine/model/core/AudioNoteClipEvent.h"

#include "engine/graph/Arguments.h"

#include <gtest/gtest.h>

#include <memory>

namespace kst::sequencer_test {
namespace {

// The setup gives its settings by name and the node holds them as numbers: "quarter" becomes 7,
// "continue_immediately" 2 and "round_robin_in_block" 14. The delay of 2.5 passes through as a
// double.
TEST(ClipEventNodesTest, ANodeCarriesItsClipsLaunchSettingsKindAndContent)
{
    TrackSequencerRig rig;
    ClipSetup setup;
    setup.quantization = "quarter";
    setup.mode = "continue_immediately";
    setup.followAction = "round_robin_in_block";
    setup.followActionDelay = 2.5;
    setup.fromLoopStart = true;
    setup.timeSignature = 0x0C000023u;
    core::ClipEventNode& audio = rig.clip("a", setup);
    const core::ClipLaunchSettings& settings = audio.getLaunchSettings();
    EXPECT_EQ(settings.quantization, 7);
    EXPECT_EQ(settings.mode, 2);
    EXPECT_EQ(settings.followAction, 14);
    EXPECT_EQ(settings.followActionDelay, 2.5);
    EXPECT_TRUE(settings.useLoopStartAsQuantizationReference);
    EXPECT_FALSE(audio.isInstrumentNoteClip());
    // The concrete type is checked besides the flag above, because an audio clip needs the node
    // class that carries a fade-in.
    EXPECT_NE(dynamic_cast<core::AudioNoteClipEventNode*>(&audio), nullptr);
    ASSERT_NE(audio.getContentNode(), nullptr);
    // The link runs both ways: the clip reaches its content node, and the content node names this
    // same clip node as its owner.
    EXPECT_EQ(audio.getContentNode()->getOwnerNode(), &audio);
    EXPECT_EQ(audio.getTimeSignatureWord(), 0x0C000023u);
    EXPECT_EQ(audio.getContentVersion(), 0);

    // A second clip in the same rig, with only its kind set. It shows what a node reports for
    // settings left out: quantization 0 and, for an instrument clip, a fade-in of 0.
    ClipSetup notes;
    notes.audio = false;
    core::ClipEventNode& instrument = rig.clip("i", notes);
    EXPECT_TRUE(instrument.isInstrumentNoteClip());
    EXPECT_EQ(instrument.getFadeInTime(), 0.0);
    EXPECT_EQ(instrument.getLaunchSettings().quantization, 0) << "default";
}

TEST(ClipEventNodesTest, ANegativeFadeInMovesAnAudioClipsSortTimeBack)
{
    // The clip sits at beat 8. Only a negative fade-in moves the sort time: 8 - 0.25 = 7.75, while
    // 0.5 and 0 leave it at 8. A fade-in of -1e300 beats is far outside what a 64-bit beat time
    // can hold, and the sort time then stays at 8 too.
    const struct {
        double fadeIn;
        double sortTime;
    } rows[] = {{0.5, 8.0}, {0.0, 8.0}, {-0.25, 7.75}, {-1e300, 8.0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fadeIn);
        TrackSequencerRig rig;
        rig.clip("a");
        orrery::core::ModelObject& clip = rig.object("a");
        core::TemporalEventClass::TimeAttributeDefinition::in(*clip.getClassDefinition()).setValueSilently(clip, 8.0);
        core::AudioNoteClipEventClass::FadeInTimeAttributeDefinition::in(*clip.getClassDefinition())
            .setValueSilently(clip, row.fadeIn);
        // Built by hand so that the row's fade-in goes straight into the constructor; the object
        // was given the same time and fade-in first, so the two agree. As a local declared after
        // the rig, the node is destroyed before the object it points to.
        core::AudioNoteClipEventNode node(&dynamic_cast<core::EngineObjectInterface&>(clip),
                                          engine::BeatTime::fromBeats(8.0), engine::BeatTime(), {}, nullptr, {},
                                          row.fadeIn);
        // The fade-in is kept as given, even -1e300, and the clip's own time stays at 8; the sort
        // time is the one value that reacts.
        EXPECT_EQ(node.getFadeInTime(), row.fadeIn);
        EXPECT_EQ(node.getTime().getRaw(), beats(8.0));
        EXPECT_EQ(node.getSortTime().getRaw(), beats(row.sortTime));
    }
}

TEST(ClipEventNodesTest, TheTimingFollowsTheContentsCueMarkers)
{
    TrackSequencerRig rig;
    ClipSetup setup;
    setup.looped = false;
    setup.loopStart = 1.0;
    setup.loopLength = 2.0;
    setup.playStart = 0.5;
    setup.playEnd = 3.5;
    core::ClipEventNode& clip = rig.clip("a", setup);
    // A snapshot by value: the messages sent below do not alter it, which lets it serve as the
    // "before" side of the comparisons.
    core::ClipTiming timing = clip.readTiming();
    EXPECT_FALSE(timing.looped);
    EXPECT_EQ(timing.loopStart.getRaw(), beats(1.0));
    EXPECT_EQ(timing.loopLength.getRaw(), beats(2.0));
    EXPECT_EQ(timing.getLoopEnd().getRaw(), beats(3.0));
    EXPECT_EQ(timing.playStart.getRaw(), beats(0.5));
    EXPECT_EQ(timing.playEnd.getRaw(), beats(3.5));

    // The front end moves the loop and switches it on; the nodes take the messages.
    const auto* markers = clip.getContentNode()->getCueMarkerTimelineNode();
    engine::Arguments on;
    on.addBool(true);
    // The accessors hand out const nodes, hence the casts. The handler is called directly with
    // arguments that live on the stack, so they must outlast the call and are not given away.
    const_cast<core::CueMarkerTimelineNode*>(markers)->handleMessage(
        core::CueMarkerTimelineNode::LOOP_ENABLED_MESSAGE, &on);
    engine::Arguments start;
    start.addDouble(1.5);
    // The loop region is an event of its own, so its time message moves the loop's start, here
    // from beat 1 to 1.5.
    const_cast<core::EventNode*>(markers->getLoopRegionNode())->handleMessage(core::EventNode::TIME_MESSAGE, &start);
    const core::ClipTiming moved = clip.readTiming();
    EXPECT_TRUE(moved.looped);
    EXPECT_EQ(moved.loopStart.getRaw(), beats(1.5));
    EXPECT_TRUE(moved.differsFrom(timing));
    // An unlooped clip's end counts; a looped one's does not.
    core::ClipTiming otherEnd = moved;
    otherEnd.playEnd = engine::BeatTime::fromBeats(9.0);
    EXPECT_FALSE(otherEnd.differsFrom(moved));
    core::ClipTiming unloopedEnd = timing;
    unloopedEnd.playEnd = engine::BeatTime::fromBeats(9.0);
    EXPECT_TRUE(unloopedEnd.differsFrom(timing));
}

} // namespace
} // namespace kst::sequencer_test

namespace kst::sequencer_test {
namespace {

TEST(ClipEventNodesTest, AClipLetsGoOfContentWhoseNodeIsAboutToBeDeleted)
{
    // Goes after the rig and its objects, as a node whose object queued its deletion goes after the release.
    std::unique_ptr<core::EngineObjectNode> content;
    TrackSequencerRig rig;
    ClipSetup setup;
    setup.timeSignature = 0x0C000023u;
    core::ClipEventNode& clip = rig.clip("a", setup);
    // Takes ownership of the content node away from the usual deletion, so that the node still
    // exists while the clip is questioned about it.
    content.reset(const_cast<core::ClipContentTimelineNode*>(clip.getContentNode()));
    // This call, not the destructor, is what makes the clip drop its pointer; the node is still
    // alive when the checks below run.
    content->prepareForDelete();
    EXPECT_EQ(clip.getContentNode(), nullptr);
    EXPECT_EQ(clip.getTimeSignatureWord(), engine::TimeSignatureWord::NONE);
    // Without content a clip still answers: its timing is unlooped with a loop length of 0, so a
    // caller of readTiming needs no check for missing content.
    EXPECT_FALSE(clip.readTiming().looped);
    EXPECT_EQ(clip.readTiming().loopLength.getRaw(), 0);
}

} // namespace
} // namespace kst::sequencer_test
