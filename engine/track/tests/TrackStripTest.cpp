// A track's node with its strip, input summation, audio sources and feedback, built from model objects as a
// document's reader fills them: what the sources and the track's outports carry, the strip resting while the
// input is silent and running while it carries audio, the mute rule chosen from the root node, and the feedback
// record written byte for byte.
#include "engine/track/Track.h"
#include "engine/track/TrackFeedbackNode.h"
#include "engine/track/TrackNode.h"
#include "engine/track/TrackRecords.h"

#include "engine/mixer/tests/StripRig.h"

#include "engine/routing/AudioDestinationNode.h"
#include "engine/routing/AudioSourceNodes.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Outport.h"

#include "engine/model/core/AudioDestinationBase.h"
#include "engine/model/core/TrackBase.h"

#include "engine/graph/Context.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace kst::track_test {
namespace {

using mixer_test::StripRig;
using orrery::core::ModelObject;

/// A track of the rig with the rig's strip, a stereo input summation, its three audio sources and its feedback.
struct StripTrack {
    explicit StripTrack(StripRig& rig)
    {
        // Has to come before the node is made at the end, since the track, its sources and its
        // feedback get their nodes through these factories.
        core::installTrackNodeFactories();
        // The rig keeps the objects it makes, so the raw pointers held here are good only while
        // the rig lives.
        track = rig.make("track").get();
        using Track = core::TrackClass;
        orrery::core::replaceValue<Track::MixerRelationshipDefinition>(*track, &rig.mixer());
        ModelObject& summation = *rig.make("track_audio_destination");
        StripRig::setEnum(summation,
                          core::AudioDestinationClass::AudioBusTypeAttributeDefinition::in(*summation.getClassDefinition()),
                          "stereo");
        orrery::core::replaceValue<Track::InputSummationPointRelationshipDefinition>(*track, &summation);
        orrery::core::replaceValue<Track::PreFaderSourceRelationshipDefinition>(
            *track, rig.make("track_pre_fader_audio_source").get());
        orrery::core::replaceValue<Track::PostFaderSourceRelationshipDefinition>(
            *track, rig.make("track_post_fader_audio_source").get());
        orrery::core::replaceValue<Track::PostFaderSourceWithDelayRelationshipDefinition>(
            *track, rig.make("track_audio_source_with_compensation_delay").get());
        ModelObject& feedback = *rig.make("track_feedback");
        orrery::core::replaceValue<core::SharedMemoryAnalysisAtomClass::EngineAnalysisHelperRelationshipDefinition>(
            feedback, rig.make("engine_shared_memory_helper").get());
        orrery::core::replaceValue<Track::TrackFeedbackRelationshipDefinition>(*track, &feedback);
        // Made only after every relationship is set, because the node builds its strip, summation,
        // sources and feedback from what the model holds at this moment.
        node = dynamic_cast<core::TrackNode*>(core::EngineObject::initializedNodeOf(track));
        rig.setRoot(node);
    }

    // The cast is to a reference, so a source whose node has another class throws instead of
    // giving a null outport.
    static const engine::Outport* sourceOutport(ModelObject* source)
    {
        return dynamic_cast<core::SelectableAudioSourceNode&>(*core::EngineObject::nodeOf(source)).getAudioOutport();
    }

    core::Track* trackRecord() const { return dynamic_cast<core::Track*>(track); }

    ModelObject* track = nullptr;
    core::TrackNode* node = nullptr;
};

TEST(TrackStripTest, TheSourcesAndOutportsCarryTheStripsInputAndOutputsAndTheStripRunsWhileAudioComes)
{
    // Declared before the track, so it is destroyed after it and the track's pointers hold to the
    // end.
    StripRig rig;
    StripTrack built(rig);
    ASSERT_NE(built.node, nullptr);
    core::TrackMixerModuleNode* strip = built.node->getMixerNode();
    core::AudioDestinationNode* summation = built.node->getInputSummationNode();
    ASSERT_NE(strip, nullptr);
    ASSERT_NE(summation, nullptr);
    EXPECT_EQ(strip->getOwner(), built.node);
    // The strip reads the summation's output in place: the same object, not a copy. The pre-fader
    // source gives out that outport too.
    EXPECT_EQ(strip->getPreFaderSource(), &summation->getOutput());
    core::Track& track = *built.trackRecord();
    EXPECT_EQ(StripTrack::sourceOutport(track.getPreFaderSource()), &summation->getOutput());
    // The post-fader source is the strip's outport 1, and the one with compensation delay is
    // outport 0.
    EXPECT_EQ(StripTrack::sourceOutport(track.getPostFaderSource()), strip->getOutport(1));
    EXPECT_EQ(StripTrack::sourceOutport(track.getPostFaderSourceWithDelay()), strip->getOutport(0));
    // Outport 0 is compared by its buffer and the next two by address, so the track may answer 0
    // with an outport of its own that carries the strip's audio.
    EXPECT_EQ(built.node->getOutport(0)->findBuffer(), strip->getOutport(0)->findBuffer());
    EXPECT_EQ(built.node->getOutport(1), strip->getOutport(1));
    EXPECT_EQ(built.node->getOutport(2), strip->getOutport(2));
    EXPECT_EQ(built.node->getOutport(3), nullptr);
    EXPECT_NE(built.node->getOutport(2), nullptr) << "the plain rule until the root node comes";

    // A null root node still settles the mute rule, and it chooses the one without cue.
    built.node->setDocumentNode(nullptr);
    EXPECT_FALSE(strip->isCueAware());

    // A source in the input summation: silence, then a level just above it, then a level the strip plays.
    engine::AudioOutport played(mixer_test::FRAMES, 2);
    core::SelectableAudioSourceNode source(nullptr, 2, 0);
    source.setAudioOutport(&played);
    source.start();
    ASSERT_TRUE(summation->insertSource(0, &source));
    engine::Context context;
    context.blockFrames = mixer_test::FRAMES;
    context.sampleRate = mixer_test::RATE;
    // Choose the function again now that the summation has a source to play.
    built.node->refreshProcessFunc();
    ASSERT_FALSE(built.node->getProcessFunc().isNull());
    const struct {
        float level;
        bool active;
    } blocks[] = {{0.0f, false}, {core::TrackNode::SILENCE, false}, {2.0f * core::TrackNode::SILENCE, true},
                  {0.5f, true}, {-0.5f, true}, {0.0f, false}};
    // The comparison with the threshold is strict: a level equal to it leaves the strip at rest
    // and twice the level wakes it. The last row returns to silence to show that a strip that has
    // run goes back to rest.
    for (const auto& block : blocks) {
        SCOPED_TRACE(block.level);
        played.getBuffer()->setConstant(block.level);
        // Each pass must count as a new block, so the counter moves on before the track runs.
        ++context.blockCounter;
        built.node->getProcessFunc()(&context);
        EXPECT_EQ(strip->isActive(), block.active);
        // The mixer skips the pan law at a constant centre pan; the mute opens without a fade in the first block.
        const auto* out = static_cast<const engine::AudioBuffer*>(built.node->getOutport(0)->findBuffer());
        ASSERT_NE(out, nullptr);
        // Entry 1 is the right channel, whether the buffer is constant with one value a channel or
        // holds interleaved stereo frames.
        EXPECT_NEAR(out->getSamples()[1], block.active ? block.level : 0.0f, 1e-4f);
    }
    // The source and its outport are locals that end before the rig, so the summation must let go
    // of them here.
    summation->clearSources();
}

TEST(TrackStripTest, TheFeedbackRecordHoldsStateCounterPlayedBeatsFlagAndLengthByteForByte)
{
    StripRig rig;
    StripTrack built(rig);
    core::TrackFeedbackNode* feedback = built.node->getFeedbackNode();
    ASSERT_NE(feedback, nullptr);
    std::array<unsigned char, core::TrackFeedbackNode::RECORD_SIZE> record{};
    // The node writes straight into this local array, so the address is set before the first run.
    feedback->getHelperNode()->setSlotAddress(record.data());
    feedback->refreshProcessFunc();
    ASSERT_FALSE(feedback->getProcessFunc().isNull());

    // The record is packed into 14 bytes: state at 0, counter at 1 to 4, played beats at 5 to 8,
    // flag at 9 and length at 10 to 13. The multi-byte fields lie at unaligned offsets, hence the
    // memcpy, and they keep the machine's byte order.
    const auto expected = [](std::uint8_t state, std::int32_t counter, float played, std::uint8_t flag, float length) {
        std::array<unsigned char, core::TrackFeedbackNode::RECORD_SIZE> bytes{};
        bytes[0] = state;
        std::memcpy(&bytes[1], &counter, 4);
        std::memcpy(&bytes[5], &played, 4);
        bytes[9] = flag;
        std::memcpy(&bytes[10], &length, 4);
        return bytes;
    };
    // The context holds only a pointer to this position, so it has to outlive the runs.
    const engine::BeatTime override = engine::BeatTime::fromBeats(10.0);
    engine::Context context;
    context.beatPositions[0] = engine::BeatTime::fromBeats(5.5);
    // Returns a copy of the record, so each comparison sees the bytes of its own run.
    const auto run = [&](bool withOverride) {
        context.positionOverride = withOverride ? &override : nullptr;
        feedback->getProcessFunc()(&context);
        return record;
    };

    feedback->setLength(false, engine::BeatTime::fromBeats(3.0));
    EXPECT_EQ(run(false), expected(0, 0, 0.0f, 0, 0.0f)) << "no launch: nothing played";
    // Each launch adds one to the counter, even with state 0.
    feedback->launch(0, engine::BeatTime::fromBeats(2.0));
    EXPECT_EQ(run(false), expected(0, 1, 0.0f, 0, 0.0f)) << "state 0 plays 0 beats whatever the start";
    feedback->launch(0x101, engine::BeatTime::fromBeats(2.0));
    feedback->setLength(true, engine::BeatTime::fromBeats(4.25));
    // 0x101 is cut to 0x01, and the beats played are the position less the start: 5.5 - 2.0 = 3.5.
    EXPECT_EQ(run(false), expected(0x01, 2, 3.5f, 1, 4.25f)) << "the state's low byte";
    // The override replaces the block's position, not the launch: 10.0 - 2.0 = 8.0.
    EXPECT_EQ(run(true), expected(0x01, 2, 8.0f, 1, 4.25f)) << "the override wins";
    // Sets the counter without a launch, so the state and the start stay and the played beats are
    // 3.5 again.
    feedback->setLaunchCounter(7);
    feedback->setLength(false, engine::BeatTime::fromBeats(4.25));
    // With the flag off the length is written as 0, although 4.25 was passed in.
    EXPECT_EQ(run(false), expected(0x01, 7, 3.5f, 0, 0.0f));

    feedback->getHelperNode()->setSlotAddress(nullptr);
    // The fill differs from the state byte 0x01 that a write would leave, so an untouched first
    // byte shows that the run wrote nothing.
    record.fill(0xAB);
    feedback->getProcessFunc()(&context);
    EXPECT_EQ(record[0], 0xAB) << "without a block nothing is written";
}

} // namespace
} // namespace kst::track_test
