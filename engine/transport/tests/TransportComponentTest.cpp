// The transport component's eleven outputs: against a reference written from the steps over a scripted transport
// for several delays and both precisions, the cases that matter one by one, the precision switch, and the delayed
// positions of a real transport at 120 bpm.
#include "engine/transport/TransportComponent.h"
#include "engine/transport/TransportComponentNode.h"
#include "engine/transport/tests/TransportRig.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/HistoryRing.h"
#include "engine/graph/TimeSignature.h"
#include "engine/graph/TransportTick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

namespace kst::transport_test {
namespace {

using common_atoms::TransportComponentNode;
using Node = TransportComponentNode;

// These tests run transport component nodes block by block and compare what their outputs hold
// with expected values. In the broadest test a second implementation, fed the same context after
// every block, predicts each output exactly, with no tolerance. Data goes from a scripted or
// hand-filled context through the node's process function, is copied out of the outports into
// plain vectors and is compared there. Both the node and the reference carry event values from
// block to block, so every block has to reach both, once and in order. The fixture owns the nodes
// and the records they were made from.
constexpr std::int64_t BEAT = TransportRig::BEAT;
// Bits 0 to 10, one for each of the eleven outputs; a test that wants a single output passes 1
// shifted by its index instead.
constexpr std::int64_t EVERY_OUTPUT = 0x7FF;
// Time given to an event that restates the value left by an earlier block, as opposed to a change
// inside this block, whose time is its sample times 256.
constexpr std::int32_t CARRIED = engine::CARRIED_VALUE_TIME;
// The seven outputs that hold a sample buffer. The other four, playing, pre-roll, real time and
// ticks, hold events and are read separately.
constexpr std::uint32_t AUDIO_OUTPUTS[] = {Node::BEAT_POSITION, Node::BEAT_INCREMENT, Node::PLAY_TIME, Node::TEMPO,
                                           Node::SHUFFLED_BEAT_POSITION, Node::CONTINUOUS_BEAT_TIME, Node::BAR_LENGTH};

using BoolEvents = std::vector<std::pair<std::int32_t, int>>;

/// What a reader finds in the eleven outputs after a block.
struct Outputs {
    BoolEvents playing;
    BoolEvents preRoll;
    BoolEvents realTime;
    std::vector<std::pair<std::int32_t, float>> ticks;
    // Indexed by output number, so the entries of the four event outputs stay empty. Samples are
    // kept as double in both precisions; widening a float is exact, so equality still means equal
    // bits of value.
    std::vector<double> audio[Node::OUTPUT_COUNT];
};

// Flattens the output's event buffer into time and value pairs, in buffer order, reducing any
// non-zero value to 1 so that it compares with the literals in the tests.
BoolEvents boolEventsOf(Node& node, std::uint32_t output)
{
    BoolEvents events;
    const auto& buffer = *static_cast<engine::EventOutport*>(node.getOutport(output))->getEvents<engine::BoolEvent>();
    for (std::uint32_t k = 0; k < buffer.getCount(); ++k) {
        events.emplace_back(buffer[k].time, buffer[k].value != 0 ? 1 : 0);
    }
    return events;
}

// Copies the outputs out, because the next run of the node overwrites them. frames must not exceed
// the size of the block just run, since that many samples are taken from every audio buffer,
// connected or not.
Outputs read(Node& node, std::uint32_t frames)
{
    Outputs outputs;
    outputs.playing = boolEventsOf(node, Node::PLAYING);
    outputs.preRoll = boolEventsOf(node, Node::PRE_ROLL);
    outputs.realTime = boolEventsOf(node, Node::REAL_TIME);
    const auto& ticks = *static_cast<engine::EventOutport*>(node.getOutport(Node::TICKS))->getEvents<engine::FloatEvent>();
    for (std::uint32_t k = 0; k < ticks.getCount(); ++k) {
        outputs.ticks.emplace_back(ticks[k].time, ticks[k].value);
    }
    for (const std::uint32_t output : AUDIO_OUTPUTS) {
        const engine::AudioBuffer& buffer = *static_cast<engine::AudioOutport*>(node.getOutport(output))->getBuffer();
        // The loop below indexes samples one after another, which is right only for a stride of 1.
        EXPECT_EQ(buffer.getStride(), 1) << "output " << output;
        outputs.audio[output].reserve(frames);
        for (std::uint32_t i = 0; i < frames; ++i) {
            // The sample size decides how the memory is read: getSamples yields floats, so an
            // 8-byte buffer has to be reinterpreted as double before indexing.
            outputs.audio[output].push_back(buffer.getSampleSize() == 8
                                                ? reinterpret_cast<const double*>(buffer.getSamples())[i]
                                                : static_cast<double>(buffer.getSamples()[i]));
        }
    }
    return outputs;
}

// Compares exactly and reports only the first differing sample of each output, so one shifted
// buffer doesn't flood the log. The size check is an ASSERT because the loop indexes both vectors
// with the same i.
void expectSame(const Outputs& actual, const Outputs& expected)
{
    EXPECT_EQ(actual.playing, expected.playing);
    EXPECT_EQ(actual.preRoll, expected.preRoll);
    EXPECT_EQ(actual.realTime, expected.realTime);
    EXPECT_EQ(actual.ticks, expected.ticks);
    for (const std::uint32_t output : AUDIO_OUTPUTS) {
        ASSERT_EQ(actual.audio[output].size(), expected.audio[output].size());
        for (std::size_t i = 0; i < actual.audio[output].size(); ++i) {
            if (actual.audio[output][i] != expected.audio[output][i]) {
                ADD_FAILURE() << "output " << output << " sample " << i << ": " << actual.audio[output][i]
                              << " where " << expected.audio[output][i] << " was expected";
                break;
            }
        }
    }
}

/// The eleven outputs computed from the steps on the block context alone: delayed sample i reads the rings
/// D + n − 1 − i samples back (never ahead of the newest), D at most the ring less the block. Carries the event
/// outputs' values from block to block.
class Reference {
public:
    Reference(std::int32_t delay, bool doublePrecision) : mDelay(delay), mDouble(doublePrecision) {}

    // Call it once for each block, after the transport has written the block into the rings, as it
    // both reads the newest entries and updates the carried values.
    Outputs next(const engine::Context& c)
    {
        const std::uint32_t n = c.blockFrames;
        // The oldest read is d + n − 1 back, for sample 0, and must stay inside the ring. With a
        // delay of ring + 100 and 64 frames, d becomes ring − 64 and sample 0 reads ring − 1 back,
        // the oldest entry.
        const std::int64_t d = std::min<std::int64_t>(mDelay, c.mBeatTimeHistory->getCapacity() - std::int64_t{n});
        // With delay 5 and 64 frames, sample 0 reads 68 back and sample 63 reads 5 back. With
        // delay −3, sample 60 reaches 0 and samples 61 to 63 are held there, since nothing newer
        // exists.
        const auto ago = [d, n](std::uint32_t i) {
            return static_cast<std::int32_t>(std::max<std::int64_t>(d + n - 1 - i, 0));
        };
        // In single precision the value is rounded through float and widened again, which gives
        // exactly what reading a float buffer as double gives.
        const auto sample = [this](double value) { return mDouble ? value : static_cast<double>(static_cast<float>(value)); };
        const auto flags = [&c, &ago](std::uint32_t i) { return c.mTransportFlagsHistory->getAgo(ago(i)); };
        Outputs o;

        carry(o.realTime, mRealTime);
        // Real time is taken from the context without delay and stated at time 0 in every block,
        // even when it hasn't changed. Only the first block lacks the carried event before it.
        o.realTime.emplace_back(0, c.realtime ? 1 : 0);
        mRealTime = c.realtime;

        if (n > 0) {
            const int playing = flags(0) & 1;
            // mPlaying is an optional, so this asks whether an earlier block left a value, not
            // whether that value was true. The event's value comes from the flag of the first
            // delayed sample, not from the carried state.
            o.playing.emplace_back(mPlaying ? CARRIED : 0, playing);
            std::optional<std::pair<std::int32_t, int>> change;
            // Bit 2 marks a start and bit 4 a stop. Starts are searched first over the whole block
            // and a stop counts only if there was none, so a block with a start at sample 4 and a
            // stop at sample 5 reports just the start.
            for (std::uint32_t i = 0; i < n && !change; ++i) {
                if ((flags(i) & 2) != 0) {
                    change.emplace(static_cast<std::int32_t>(i) * 256, 1);
                }
            }
            for (std::uint32_t i = 0; i < n && !change; ++i) {
                if ((flags(i) & 4) != 0) {
                    change.emplace(static_cast<std::int32_t>(i) * 256, 0);
                }
            }
            if (change) {
                o.playing.push_back(*change);
            }
            // After a start that hid a stop this holds true although the transport is stopped. The
            // next block with frames corrects it, because its first event is read from the flags
            // again.
            mPlaying = o.playing.back().second != 0;
        } else {
            // A block without frames has no sample to read a flag from, so it only restates the
            // last value, if there is one.
            carry(o.playing, mPlaying);
        }

        const bool pending = c.mIsInPreRoll;
        // The first block has nothing to carry and looks only at the pending flag, not at the end
        // sample.
        if (!mPreRoll) {
            o.preRoll.emplace_back(0, pending ? 1 : 0);
        } else {
            carry(o.preRoll, mPreRoll);
            // The end moves later by the delay: an end at sample 10 with delay 5 shows at sample
            // 15, and with delay 64 it lies at 74, outside a 64-frame block. The sum is 64 bits
            // wide, so an end of INT32_MIN stays far below zero instead of wrapping.
            const std::int64_t end = d + c.mPreRollEndSample;
            // A delayed end still ahead means the pre-roll goes on for the reader, even if the
            // transport itself has already left it.
            const bool running = end > 0 || pending;
            if (running != *mPreRoll) {
                o.preRoll.emplace_back(0, running ? 1 : 0);
            }
            // An end at 0 or below is covered by the event at time 0 above, and one at n or beyond
            // belongs to a later block.
            if (end > 0 && end < n && !pending) {
                o.preRoll.emplace_back(static_cast<std::int32_t>(end) * 256, 0);
            }
        }
        mPreRoll = o.preRoll.back().second != 0;

        for (std::int32_t k = 0; k < c.tickCount; ++k) {
            // A tick's offset is in samples scaled by BEAT and is rounded up to a whole sample: 20
            // − 1/3 gives 20, so a tick isn't reported before its time. Ticks aren't moved by the
            // delay.
            const double at = std::ceil(static_cast<double>(c.ticks[k].sampleOffset) / BEAT);
            o.ticks.emplace_back(static_cast<std::int32_t>(at) * 256,
                                 static_cast<float>(static_cast<double>(c.ticks[k].beatTime.getRaw()) / BEAT));
        }

        const double seconds = c.inverseSampleRate;
        for (const std::uint32_t output : AUDIO_OUTPUTS) {
            o.audio[output].reserve(n);
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            // The beat is rounded to the output's precision here, before the shuffle below uses
            // it, so single precision shuffles the rounded beat.
            const double beat = sample(static_cast<double>(c.mBeatTimeHistory->getAgo(ago(i))) / BEAT);
            o.audio[Node::BEAT_POSITION].push_back(beat);
            o.audio[Node::CONTINUOUS_BEAT_TIME].push_back(
                sample(static_cast<double>(c.mContinuousBeatTimeHistory->getAgo(ago(i))) / BEAT));
            // Tempo, like the beat increment below, is a float in both precisions and therefore
            // bypasses sample.
            o.audio[Node::TEMPO].push_back(static_cast<float>(c.mTempoHistory->getAgo(ago(i))));
            // A raised cosine over the beat's fraction, at most an eighth of a beat for amount 1.
            // At beat 2.5 with rate 1 the cosine is −1, so the shift is 0.125 and the result
            // 2.375; with rate 2 the cosine is back at 1 and nothing moves.
            const double shift = (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (beat - std::floor(beat)) *
                                                       c.mGrooveShuffleRate)) *
                                 c.mGrooveShuffleAmount / 8.0;
            // Beat and shift are truncated to raw units separately and then subtracted.
            // Subtracting first and truncating once could differ in the last unit and break the
            // exact comparison.
            o.audio[Node::SHUFFLED_BEAT_POSITION].push_back(
                shift == 0.0 ? beat
                             : sample(static_cast<double>(static_cast<std::int64_t>(beat * BEAT) -
                                                          static_cast<std::int64_t>(shift * BEAT)) /
                                      BEAT));
            // Stopped samples report the increment the current tempo would give instead of the
            // ring's entry. Whether a sample counts as stopped is decided by the delayed flag.
            const std::int64_t increment = (flags(i) & 1) != 0 ? c.mBeatIncrementHistory->getAgo(ago(i))
                                                               : c.mBeatIncrementAtTempo;
            o.audio[Node::BEAT_INCREMENT].push_back(static_cast<float>(static_cast<double>(increment) / BEAT));
            double bar = 4.0;
            // Without a table of signatures a bar is 4 beats. With one, entry i applies to sample
            // i without delay: 7/8 has numerator 7 and exponent 3, so 7 · 4 / 8 = 3.5.
            if (c.timeSignatures != nullptr) {
                const engine::TimeSignatureWord word = c.timeSignatures[i].getWord();
                bar = word.getNumerator() * 4.0 / static_cast<double>(1 << word.getDenominatorExponent());
            }
            o.audio[Node::BAR_LENGTH].push_back(sample(bar));
            // Uses the limited d, so a delay beyond the ring shifts the time only as far as the
            // rings are read. A negative delay isn't held at the newest sample here: −3 puts the
            // time three samples ahead.
            o.audio[Node::PLAY_TIME].push_back(
                sample(c.mTimeInSeconds - static_cast<double>(d) * seconds + static_cast<double>(i) * seconds));
        }
        return o;
    }

private:
    // Adds nothing while the optional is empty, which is how the first block ends up without a
    // carried event.
    static void carry(BoolEvents& events, const std::optional<bool>& value)
    {
        if (value) {
            events.emplace_back(CARRIED, *value ? 1 : 0);
        }
    }

    std::int32_t mDelay;
    bool mDouble;
    // Empty until the first block has been computed. An empty value and false are different: only
    // the latter yields a carried event.
    std::optional<bool> mPlaying;
    std::optional<bool> mPreRoll;
    std::optional<bool> mRealTime;
};

// Joins the rig, which builds and advances a real transport, with a store of component nodes. A
// test may make several nodes and run them all on the same block.
class TransportComponentTest : public ::testing::Test, protected TransportRig {
protected:
    // The body runs before the members are destroyed, so every node is deleted while mComponents
    // still holds its record.
    ~TransportComponentTest() override
    {
        // Without an engine a node stays with whoever made it.
        for (Node* node : mNodes) {
            delete node;
        }
    }

    /// A node of a generated "transport_component" with the three settings stored before it was made.
    Node& component(std::int32_t delay, bool doublePrecision, std::int64_t mask = EVERY_OUTPUT)
    {
        // The settings go into the record before createNode because the node takes its starting
        // values from there. The cast to a reference throws if the generated type isn't the
        // expected one.
        base::core::SmartPtr<orrery::core::ModelObject> object = make("kestrel_common_atoms.transport_component");
        auto& record = dynamic_cast<common_atoms::TransportComponent&>(*object);
        record.setAbsoluteDelay(delay);
        record.setUseDoublePrecisionBeattime(doublePrecision);
        record.setOutputConnectionMask(mask);
        mComponents.push_back(object);
        mNodes.push_back(record.createNode<Node>());
        // What the owner that takes the node does.
        mNodes.back()->refreshProcessFunc();
        return *mNodes.back();
    }

    // Asks the node for its process function on every run; a stored one would go stale when a
    // message switches the precision.
    static void run(Node& node, const engine::Context& context) { node.getProcessFunc()(&context); }

    /// Sends a message of one value to node.
    template <typename Add>
    static void message(Node& node, std::uint32_t id, Add add)
    {
        engine::Arguments arguments;
        add(arguments);
        node.handleMessage(id, &arguments);
    }

    std::vector<base::core::SmartPtr<orrery::core::ModelObject>> mComponents;
    std::vector<Node*> mNodes;
};

/// Rings of two seconds at 48 kHz filled with one state, and a context of frames that reads them: for the cases
/// that need no running transport.
struct StillTransport {
    explicit StillTransport(std::uint32_t frames, double beat = 2.5)
    {
        positions.fill(static_cast<std::int64_t>(beat * BEAT));
        continuous.fill(static_cast<std::int64_t>(beat * BEAT));
        context.blockFrames = frames;
        context.sampleRate = 48000.0;
        context.inverseSampleRate = 1.0 / 48000.0;
        context.mBeatTimeHistory = &positions;
        context.mBeatIncrementHistory = &increments;
        context.mContinuousBeatTimeHistory = &continuous;
        context.mTransportFlagsHistory = &flags;
        context.mTempoHistory = &tempi;
        // Lies so far back that no delay used with this context brings a pre-roll end into the
        // block.
        context.mPreRollEndSample = INT32_MIN;
    }

    engine::HistoryRing<std::int64_t> positions{96000};
    engine::HistoryRing<std::int64_t> increments{96000};
    engine::HistoryRing<std::int64_t> continuous{96000};
    engine::HistoryRing<std::uint8_t> flags{96000};
    engine::HistoryRing<double> tempi{96000};
    // Points at the rings above, so the object has to stay where it was made for as long as a node
    // reads this context.
    engine::Context context;
};

TEST_F(TransportComponentTest, EveryOutputFollowsAReferenceOfTheStepsForEveryDelayAndBothPrecisions)
{
    // 480 bpm: 6,000 samples a beat. The loop 4 → 8 wraps at sample 48,000 of the first pass.
    build(480.0);
    mNode->setCueMarkerTimelineNode(loop(4.0, 4.0, true));
    const std::int32_t ring = mNode->getBeatTimeHistory().getCapacity();
    std::vector<std::pair<Node*, Reference>> readers;
    for (const bool doublePrecision : {false, true}) {
        // No delay, less than a block, the size of a common block, a negative one that asks for
        // samples not yet played, and one longer than the ring can serve.
        for (const std::int32_t delay : {0, 5, 64, -3, ring + 100}) {
            readers.emplace_back(&component(delay, doublePrecision), Reference(delay, doublePrecision));
        }
    }
    // Uneven sizes, down to a single sample, make starts, jumps and delayed ends fall at varying
    // places in a block and across block borders.
    constexpr std::uint32_t SIZES[] = {64, 37, 256, 1, 128, 64};
    std::size_t blocks = 0;
    // Counts what the script actually brought about, so the checks at the end fail if a loop,
    // pre-roll end or shuffled stretch never took place and the comparison proved less than it
    // seems.
    struct Seen {
        int loops = 0, starts = 0, stops = 0, preRollEnds = 0, ticks = 0, compound = 0, shuffled = 0;
    } seen;
    const auto step = [&](std::uint32_t frames) {
        engine::Context& context = mContext;
        // The transport has to advance first: the groove and real-time fields are set on top of
        // the finished block, before any node or reference reads it.
        block(frames);
        // What the groove and the device would set: shuffle in some stretches, real time in others.
        const std::size_t phase = blocks / 40 % 4;
        context.mGrooveShuffleRate = phase == 1 ? 1.0 : phase == 3 ? 2.0 : 0.0;
        context.mGrooveShuffleAmount = phase == 1 ? 0.6 : phase == 3 ? 1.0 : 0.0;
        context.realtime = blocks % 7 < 3;
        seen.loops += context.mHasLooped ? 1 : 0;
        seen.starts += context.mHasStarted ? 1 : 0;
        seen.stops += context.mHasStopped ? 1 : 0;
        seen.preRollEnds += context.mPreRollEndSample >= 0 ? 1 : 0;
        seen.ticks += context.tickCount;
        seen.compound += context.timeSignatures[0].value == COMPOUND_7_8 ? 1 : 0;
        seen.shuffled += context.mGrooveShuffleAmount != 0.0 && context.playing ? 1 : 0;
        for (auto& [node, reference] : readers) {
            run(*node, context);
            SCOPED_TRACE(testing::Message() << "block " << blocks << " delay " << node->getAbsoluteDelay()
                                            << (node->usesDoublePrecision() ? " double" : " single"));
            expectSame(read(*node, frames), reference.next(context));
            // Stops at the first mismatch, since carried values would let one wrong block cause
            // failures in the following ones.
            if (HasFailure()) {
                return false;
            }
        }
        ++blocks;
        return true;
    };
    // Plays whole blocks until at least this many samples have passed, so it can overshoot by up
    // to 255. The sizes continue from the global block count rather than starting over with each
    // call.
    const auto blocksOf = [&](std::int64_t samples) {
        for (std::int64_t played = 0; played < samples;) {
            const std::uint32_t frames = SIZES[blocks % std::size(SIZES)];
            if (!step(frames)) {
                return false;
            }
            played += frames;
        }
        return true;
    };

    ASSERT_TRUE(blocksOf(3000));
    // Steady play over the loop wrap, with ticks.
    sendStart(0.0);
    play();
    // At 6,000 samples a beat this is ten beats from beat 0, enough to pass the wrap at sample
    // 48,000.
    ASSERT_TRUE(blocksOf(60000));
    // A start and a stop one sample apart, then stopped.
    send(core::TransportNode::STOP_REQUEST_MESSAGE);
    ASSERT_TRUE(blocksOf(500));
    play();
    ASSERT_TRUE(step(1));
    send(core::TransportNode::STOP_REQUEST_MESSAGE);
    ASSERT_TRUE(blocksOf(3000));
    // A bar of pre-roll before beat 2 in 7/8, with its end, then a while in 7/8.
    mNode->setDocumentTimeSignature({0, COMPOUND_7_8, 0, 0, false});
    sendInt(core::TransportNode::PRE_ROLL_BARS_MESSAGE, 1);
    sendStart(2.0);
    play();
    // The pre-roll bar of 3.5 beats takes 21,000 samples, so its end and a stretch of normal play
    // both fall within this run.
    ASSERT_TRUE(blocksOf(40000));
    send(core::TransportNode::STOP_REQUEST_MESSAGE);
    ASSERT_TRUE(blocksOf(3000));

    EXPECT_GE(seen.loops, 1);
    EXPECT_EQ(seen.starts, 3);
    EXPECT_EQ(seen.stops, 3);
    EXPECT_GE(seen.preRollEnds, 1);
    EXPECT_GT(seen.ticks, 50);
    EXPECT_GT(seen.compound, 100);
    EXPECT_GT(seen.shuffled, 10);
}

TEST_F(TransportComponentTest, TheCasesThatMatter)
{
    {
        SCOPED_TRACE("a loop jump shows 64 samples late");
        build(480.0);
        mNode->setCueMarkerTimelineNode(loop(4.0, 4.0, true));
        Node& node = component(64, true);
        // Beat 7.9 is 0.1 beat, or 600 samples, before the loop end at 8, so the jump comes well
        // inside the 4,000 samples allowed.
        sendStart(7.9);
        play();
        std::int64_t played = 0;
        std::int64_t jumped = -1;
        std::int64_t seenBack = -1;
        double last = 0.0;
        while (played < 4000 && seenBack < 0) {
            const engine::Context& context = block(64);
            run(node, context);
            if (context.mHasLooped) {
                // Turned into a count from the start of play, to be comparable with seenBack,
                // which may be found in a later block.
                jumped = played + context.mJumpSample;
            }
            const double* positions = reinterpret_cast<const double*>(
                static_cast<engine::AudioOutport*>(node.getOutport(Node::BEAT_POSITION))->getBuffer()->getSamples());
            for (std::uint32_t i = 0; i < 64 && seenBack < 0; ++i) {
                // The first 64 outputs still read what the rings held before the start, so a step
                // down there wouldn't be the loop's.
                if (played + i > 64 && positions[i] < last) {
                    seenBack = played + i;
                }
                last = positions[i];
            }
            played += 64;
        }
        ASSERT_GE(jumped, 0);
        EXPECT_EQ(seenBack, jumped + 64);
        // Leaves null behind, so the rig has no pointer to the deleted node when the next case
        // builds its own transport.
        delete std::exchange(mNode, nullptr);
        mTransport = make("transport");
    }
    {
        SCOPED_TRACE("a start on a block's first sample shows at the delay, carried false before it");
        build();
        Node& node = component(5, false);
        // A stopped block first gives the node a value to carry; otherwise the next block's first
        // event would be at time 0.
        run(node, block(64));
        play();
        run(node, block(64));
        EXPECT_EQ(boolEventsOf(node, Node::PLAYING), (BoolEvents{{CARRIED, 0}, {5 * 256, 1}}));
        // Stopped one sample after a start: a block whose delayed range holds both shows only the start.
        send(core::TransportNode::STOP_REQUEST_MESSAGE);
        run(node, block(64));
        play();
        run(node, block(1));
        send(core::TransportNode::STOP_REQUEST_MESSAGE);
        run(node, block(64));
        // With delay 5, sample i reads 68 − i back. The one-sample block lies 64 back and so shows
        // at sample 4, the stop at sample 5, where the start hides it.
        EXPECT_EQ(boolEventsOf(node, Node::PLAYING), (BoolEvents{{CARRIED, 0}, {4 * 256, 1}}));
        delete std::exchange(mNode, nullptr);
    }
    {
        SCOPED_TRACE("ticks");
        StillTransport still(64);
        Node& node = component(0, false, 1 << Node::TICKS);
        engine::TransportTick ticks[2];
        ticks[0].beatTime = engine::BeatTime::fromRaw(3 * BEAT);
        ticks[0].sampleOffset = 10 * BEAT;
        ticks[1].beatTime = engine::BeatTime::fromRaw(3 * BEAT + BEAT / 4);
        ticks[1].sampleOffset = 20 * BEAT - BEAT / 3;
        still.context.ticks = ticks;
        still.context.tickCount = 2;
        run(node, still.context);
        EXPECT_EQ(read(node, 64).ticks, (std::vector<std::pair<std::int32_t, float>>{{10 * 256, 3.0f}, {20 * 256, 3.25f}}));
        still.context.tickCount = 0;
        // The first pass shows that ticks of the block before are removed, the second that an
        // empty output stays empty.
        for (int blockWithout = 0; blockWithout < 2; ++blockWithout) {
            run(node, still.context);
            EXPECT_TRUE(read(node, 64).ticks.empty());
        }
    }
    {
        SCOPED_TRACE("7/8: a bar of 3.5 beats at every sample");
        StillTransport still(64);
        std::vector<engine::TimeSignature> table(64, {0, COMPOUND_7_8, 0, 0, false});
        still.context.timeSignatures = table.data();
        for (const bool doublePrecision : {false, true}) {
            Node& node = component(0, doublePrecision, 1 << Node::BAR_LENGTH);
            run(node, still.context);
            EXPECT_EQ(read(node, 64).audio[Node::BAR_LENGTH], std::vector<double>(64, 3.5));
        }
    }
    {
        SCOPED_TRACE("shuffle");
        StillTransport still(64, 2.5);
        const struct {
            double rate, amount, expected;
        } rows[] = {{1.0, 0.0, 2.5}, {1.0, 1.0, 2.375}, {2.0, 1.0, 2.5}, {0.0, 1.0, 2.5}};
        for (const auto& row : rows) {
            still.context.mGrooveShuffleRate = row.rate;
            still.context.mGrooveShuffleAmount = row.amount;
            Node& node = component(0, true, 1 << Node::SHUFFLED_BEAT_POSITION);
            run(node, still.context);
            const Outputs outputs = read(node, 64);
            EXPECT_EQ(outputs.audio[Node::SHUFFLED_BEAT_POSITION], std::vector<double>(64, row.expected))
                << row.rate << " " << row.amount;
            // The mask names only the shuffled output, yet the beat position it is computed from
            // is expected to be filled too.
            EXPECT_EQ(outputs.audio[Node::BEAT_POSITION], std::vector<double>(64, 2.5));
        }
    }
    {
        SCOPED_TRACE("mask 0: only the real-time output gets an event and the ticks are emptied");
        StillTransport still(64);
        engine::TransportTick tick;
        still.context.ticks = &tick;
        still.context.tickCount = 1;
        Node& node = component(0, false);
        run(node, still.context);
        const Outputs before = read(node, 64);
        message(node, Node::OUTPUT_CONNECTION_MASK_MESSAGE, [](engine::Arguments& a) { a.addInt64(0); });
        // Every input changed from here on would alter an output if it were still computed:
        // position, flags, pre-roll and real time all differ from the first run.
        still.context.realtime = true;
        still.positions.fill(7 * BEAT);
        still.flags.fill(3);
        still.context.mIsInPreRoll = true;
        run(node, still.context);
        Outputs after = read(node, 64);
        EXPECT_EQ(after.realTime, (BoolEvents{{CARRIED, 0}, {0, 1}}));
        // Flag value 3 says playing and started on every sample, but an unconnected output only
        // restates its old value.
        EXPECT_EQ(after.playing, (BoolEvents{{CARRIED, 0}}));
        EXPECT_EQ(after.preRoll, before.preRoll);
        EXPECT_TRUE(after.ticks.empty());
        // These three were checked above and differ by design. Putting the old values back lets
        // expectSame cover the rest: pre-roll and all seven audio outputs must be untouched.
        after.playing = before.playing;
        after.realTime = before.realTime;
        after.ticks = before.ticks;
        expectSame(after, before);
    }
}

/// An owner that counts how often a child asks it to choose again.
class CountingOwner final : public engine::Processable {
public:
    void updateProcessFunc(engine::Processable* child) override
    {
        asked += child != nullptr ? 1 : 0;
    }
    int asked = 0;
};

TEST_F(TransportComponentTest, DoublePrecisionSwitchesFiveOutputsAndTheProcessFunctionWithoutAllocating)
{
    // A beat no float holds.
    StillTransport still(64, 1.0 + 1.0 / (1 << 30));
    Node& node = component(0, false);
    CountingOwner owner;
    node.setOwner(&owner);
    const engine::ProcessableAndProcessFunc single = node.getProcessFunc();
    constexpr std::uint32_t PRECISION_OUTPUTS[] = {Node::BEAT_POSITION, Node::PLAY_TIME, Node::SHUFFLED_BEAT_POSITION,
                                                   Node::CONTINUOUS_BEAT_TIME, Node::BAR_LENGTH};
    // The node starts in single precision, so both passes are real switches and the owner is asked
    // once in each.
    for (const bool doublePrecision : {true, false}) {
        SCOPED_TRACE(doublePrecision ? "on" : "off");
        const engine::Outport* before = node.getOutport(Node::BEAT_POSITION);
        {
            // The counter covers building the message, switching and the first run after it, so
            // the outputs of both precisions must already exist before the switch.
            const engine::tests::AllocationCounter counter;
            message(node, Node::DOUBLE_PRECISION_MESSAGE, [doublePrecision](engine::Arguments& a) { a.addBool(doublePrecision); });
            run(node, still.context);
            EXPECT_EQ(counter.getCount(), 0u);
        }
        EXPECT_EQ(owner.asked, doublePrecision ? 1 : 2);
        EXPECT_EQ(node.getProcessFunc() == single, !doublePrecision);
        // Each precision has its own outport object, so whoever keeps an outport pointer has to
        // fetch it again after a switch.
        EXPECT_NE(node.getOutport(Node::BEAT_POSITION), before);
        for (const std::uint32_t output : PRECISION_OUTPUTS) {
            EXPECT_EQ(node.getOutportKind(output), doublePrecision ? 4u : 0u) << output;
            EXPECT_EQ(static_cast<engine::AudioOutport*>(node.getOutport(output))->getBuffer()->getSampleSize(),
                      doublePrecision ? 8u : 4u);
        }
        for (const std::uint32_t output : {Node::BEAT_INCREMENT, Node::TEMPO}) {
            EXPECT_EQ(node.getOutportKind(output), 0u);
            EXPECT_EQ(static_cast<engine::AudioOutport*>(node.getOutport(output))->getBuffer()->getSampleSize(), 4u);
        }
        const double beat = read(node, 64).audio[Node::BEAT_POSITION][0];
        // Near 1 floats are 2^-23 apart, so adding 2^-30 is lost in single precision and reads
        // back as exactly 1.
        EXPECT_EQ(beat, doublePrecision ? 1.0 + 1.0 / (1 << 30) : 1.0);
    }
    EXPECT_EQ(node.getOutportKind(Node::PLAYING), 26u);
    EXPECT_EQ(node.getOutportKind(Node::TICKS), 9u);
    // Index 11 is one past the last output: it has a kind of its own but no outport.
    EXPECT_EQ(node.getOutportKind(11), 30u);
    EXPECT_EQ(node.getOutport(11), nullptr);
    EXPECT_EQ(node.getNumOutports(), 11u);
    // Repeating the precision in use changes nothing and asks nobody.
    message(node, Node::DOUBLE_PRECISION_MESSAGE, [](engine::Arguments& a) { a.addBool(false); });
    EXPECT_EQ(owner.asked, 2);
    // The owner is local and is gone before the fixture deletes the node, so the node must let go
    // of it here.
    node.setOwner(nullptr);
}

TEST_F(TransportComponentTest, TheBeatPositionIsTheTransportsOfTheDelayEarlierAt120BpmAnd48kHz)
{
    build(120.0);
    std::vector<Node*> nodes;
    // A delay of 1,000 reaches back over nearly four blocks of 256, which checks reads across
    // block borders.
    for (const std::int32_t delay : {0, 64, 1000}) {
        nodes.push_back(&component(delay, true, 1 << Node::BEAT_POSITION));
    }
    sendStart(3.0);
    play();
    std::vector<std::int64_t> positions;
    for (int b = 0; b < 40; ++b) {
        const engine::Context& context = block(256);
        // Appended to everything played so far, because a delayed sample may need positions from
        // blocks long finished.
        positions.insert(positions.end(), mNode->getBeatTimePerSample(), mNode->getBeatTimePerSample() + 256);
        for (Node* node : nodes) {
            run(*node, context);
            const std::vector<double>& beats = read(*node, 256).audio[Node::BEAT_POSITION];
            for (std::size_t i = 0; i < 256; ++i) {
                // Index of the delayed sample counted from the start of play. In the first block
                // with delay 64, sample 0 gives −64, before the start, and sample 64 gives 0, the
                // first position played.
                const std::int64_t at = static_cast<std::int64_t>(positions.size()) - 256 + static_cast<std::int64_t>(i) -
                                        node->getAbsoluteDelay();
                // Before the start the rings hold the start position.
                const std::int64_t expected = at >= 0 ? positions[static_cast<std::size_t>(at)] : 3 * BEAT;
                ASSERT_EQ(beats[i], static_cast<double>(expected) / BEAT) << "delay " << node->getAbsoluteDelay() << " block " << b << " sample " << i;
            }
        }
    }
}

TEST_F(TransportComponentTest, TheNodeStartsFromTheStoredSettingsAndTakesEachMessage)
{
    base::core::SmartPtr<orrery::core::ModelObject> object = make("kestrel_common_atoms.transport_component");
    auto& record = dynamic_cast<common_atoms::TransportComponent&>(*object);
    record.setAbsoluteDelay(-7);
    record.setUseDoublePrecisionBeattime(true);
    // The sign bit together with bits 1 and 2 shows that the mask is kept as all 64 bits,
    // including those that name no output.
    record.setOutputConnectionMask(INT64_MIN | 6);
    Node& node = *record.createNode<Node>();
    node.refreshProcessFunc();
    mComponents.push_back(object);
    mNodes.push_back(&node);
    EXPECT_EQ(node.getAbsoluteDelay(), -7);
    EXPECT_TRUE(node.usesDoublePrecision());
    EXPECT_EQ(node.getOutputConnectionMask(), INT64_MIN | 6);
    message(node, Node::ABSOLUTE_DELAY_MESSAGE, [](engine::Arguments& a) { a.addInt32(INT32_MIN); });
    message(node, Node::OUTPUT_CONNECTION_MASK_MESSAGE, [](engine::Arguments& a) { a.addInt64(INT64_MAX); });
    // The delay is stored as sent, without being limited; any limit applies only when the rings
    // are read.
    EXPECT_EQ(node.getAbsoluteDelay(), INT32_MIN);
    EXPECT_EQ(node.getOutputConnectionMask(), INT64_MAX);
    // An unknown id changes nothing.
    message(node, 3, [](engine::Arguments& a) { a.addInt32(1); });
    EXPECT_EQ(node.getAbsoluteDelay(), INT32_MIN);
    // The most negative delay and the most negative pre-roll offset read the newest entries.
    StillTransport still(64);
    // Added to the delay of INT32_MIN this gives about −4.29 billion, which doesn't fit in 32
    // bits.
    still.context.mPreRollEndSample = INT32_MIN + 1;
    run(node, still.context);
    EXPECT_EQ(read(node, 64).audio[Node::BEAT_POSITION], std::vector<double>(64, 2.5));
}

} // namespace
} // namespace kst::transport_test
