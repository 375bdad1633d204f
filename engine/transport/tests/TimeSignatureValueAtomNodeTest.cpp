// The time signature's value atom and node: the document's value, the stream the transport reads, the lane's and a
// launched clip's values, the words that are no time signature, and the setters a time signature refuses.
#include "engine/transport/TimeSignatureValueAtomNode.h"
#include "engine/transport/tests/TransportRig.h"

#include "engine/sequencer/AutomationLaneRendering.h"
#include "engine/sequencer/AutomationLaneSequencerChains.h"

#include "engine/model/core/TimeSignatureValueAtom.h"
#include "engine/model/core/TransportBase.h"

#include "engine/transport/TransportNodes.h"

#include "orrery/core/GeneratedAccessors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace kst::transport_test {
namespace {

using Word = engine::TimeSignatureWord;
constexpr std::uint32_t WALTZ = Word::make(4, false, 3, 2).getWord();   // 3/4

/// A transport whose time signature is an atom with its node.
class TimeSignatureFixture : public ::testing::Test {
protected:
    // The atom has to stand in the transport before the rig builds, because the node is fetched
    // from what the build produced. If that node is null, the fatal assertion ends SetUp and
    // GoogleTest skips the test body, so the tests use mNode without checking it again.
    void SetUp() override
    {
        mAtom = mRig.make("time_signature_value_atom");
        orrery::core::replaceValue<core::TransportClass::TimeSignatureRelationshipDefinition>(*mRig.mTransport,
                                                                                              mAtom.get());
        mRig.build();
        mNode = mRig.mNode->getTimeSignatureNode();
        ASSERT_NE(mNode, nullptr);
    }

    // Hands the node a document value directly, without going through the atom. The arguments are
    // positional: word, start as beat time, measure, ticks, then a flag that is false here. The
    // word travels as a signed integer with its bits unchanged, so 0xFFFFFFFF goes as -1.
    void sendDocument(std::uint32_t word, double startBeats = 0.0, std::int32_t measure = 0, std::int32_t ticks = 0)
    {
        engine::Arguments arguments;
        arguments.addInt32(static_cast<std::int32_t>(word));
        arguments.addBeatTime(engine::BeatTime::fromBeats(startBeats));
        arguments.addInt32(measure);
        arguments.addInt32(ticks);
        arguments.addBool(false);
        mNode->handleMessage(core::TimeSignatureValueAtom::VALUE_MESSAGE, &arguments);
    }
    // Reduces the node's current output to pairs of time and word. Start measure, ticks and the
    // launcher flag are dropped, so tests that care about those read getOutput() themselves.
    std::vector<std::pair<std::int32_t, std::uint32_t>> stream() const
    {
        std::vector<std::pair<std::int32_t, std::uint32_t>> events;
        for (std::uint16_t index = 0; index < mNode->getOutput().getCount(); ++index) {
            events.emplace_back(mNode->getOutput()[index].time, mNode->getOutput()[index].value.value);
        }
        return events;
    }

    // Declared first and so destroyed last: the atom reference below is released while the rig
    // still exists. mNode is a plain pointer that owns nothing.
    TransportRig mRig;
    base::core::SmartPtr<orrery::core::ModelObject> mAtom;
    core::TimeSignatureValueAtomNode* mNode = nullptr;
};

TEST_F(TimeSignatureFixture, TheDocumentValueArrivesAtTimeZeroAndIsCarriedAtTheHead)
{
    sendDocument(TransportRig::COMPOUND_7_8);
    mRig.block(64);
    using Events = std::vector<std::pair<std::int32_t, std::uint32_t>>;
    // The carried entry still holds the old value, and the change follows it at time 0. The later
    // entry wins from the first sample on, which is why sample 0 of the transport already reads
    // the new word.
    EXPECT_EQ(stream(), (Events{{core::TimeSignatureValueAtomNode::CARRIED_TIME, Word::DEFAULT},
                                {0, TransportRig::COMPOUND_7_8}}));
    EXPECT_EQ(mRig.mNode->getTimeSignatures()[0].value, TransportRig::COMPOUND_7_8);
    mRig.block(64);
    EXPECT_EQ(stream(), (Events{{core::TimeSignatureValueAtomNode::CARRIED_TIME, TransportRig::COMPOUND_7_8}}));
    EXPECT_EQ(mRig.mNode->getTimeSignatures()[63].value, TransportRig::COMPOUND_7_8);
    EXPECT_TRUE(mNode->isStepped());
    // The normalized value is the word divided by 2^31 - 1.
    EXPECT_DOUBLE_EQ(mNode->getNormalizedValue(), TransportRig::COMPOUND_7_8 / 2147483647.0);
}

TEST_F(TimeSignatureFixture, TicksAloneChangeNothingABarDoes)
{
    // Lets one block pass on the default, so that the only difference in the next message is its 5
    // ticks.
    mRig.block(64);
    sendDocument(Word::DEFAULT, 0.0, 0, 5);
    mRig.block(64);
    EXPECT_EQ(stream().size(), 1u);
    EXPECT_EQ(mNode->getCurrentValue().startTicks, 5);   // the value takes the ticks all the same
    // The ticks stay at 5 and only the measure moves from 0 to 2, so the second event can come
    // from the measure alone.
    sendDocument(Word::DEFAULT, 0.0, 2, 5);
    mRig.block(64);
    ASSERT_EQ(stream().size(), 2u);
    EXPECT_EQ(mNode->getOutput()[1].value.startMeasure, 2);
}

TEST_F(TimeSignatureFixture, TwoLaunchedChangesInOneBlockLeaveOnlyTheLaterForTheNext)
{
    mRig.play();
    mRig.block(64);
    // Times within a block count in 256ths of a frame: 10 << 8 is frame 10.
    mNode->followLauncherTimeSignature({4 * TransportRig::BEAT, WALTZ, 1, 0, true}, 10 << 8);
    mNode->followLauncherTimeSignature({5 * TransportRig::BEAT, TransportRig::COMPOUND_7_8, 2, 0, true}, 20 << 8);
    // No block has run since the two calls, so both changes were appended to the finished block's
    // stream: the carried entry plus two makes three.
    EXPECT_EQ(stream().size(), 3u);
    mRig.block(64);
    ASSERT_EQ(stream().size(), 1u);
    EXPECT_EQ(stream()[0].second, TransportRig::COMPOUND_7_8);
    EXPECT_TRUE(mNode->getOutput()[0].value.wasPlayedByLauncherClip);
    // The launched clip's time signature holds: the document's does not come back by itself.
    mRig.block(64);
    EXPECT_EQ(mRig.mNode->getTimeSignatures()[0].value, TransportRig::COMPOUND_7_8);
}

TEST_F(TimeSignatureFixture, WordsThatAreNoTimeSignatureNeverBecomeTheValue)
{
    // A value other than the default goes in first, so that keeping the last good value can be
    // told from falling back to the default.
    sendDocument(TransportRig::COMPOUND_7_8);
    mRig.play();
    mRig.block(64);
    for (const std::uint32_t word : {0u, 0xFFFFFFFFu, (9u << 4) | (4u << 26) | 4u}) {
        SCOPED_TRACE(word);
        sendDocument(word, 1.0);
        const engine::Context& context = mRig.block(64);
        EXPECT_EQ(mNode->getDocumentValue().value, TransportRig::COMPOUND_7_8);
        for (std::uint32_t sample = 0; sample < 64; ++sample) {
            EXPECT_TRUE(mRig.mNode->getTimeSignatures()[sample].getWord().isValid());
        }
        EXPECT_GE(context.tickCount, 0);
    }
    // A launched clip's or the lane's word that is none is skipped too.
    mNode->followLauncherTimeSignature({0, 0u, 0, 0, true}, 0);
    EXPECT_EQ(mNode->getCurrentValue().value, TransportRig::COMPOUND_7_8);
}

TEST_F(TimeSignatureFixture, AWordOf7Over8TicksTheTransportFromTheNextBlock)
{
    mRig.play();
    mRig.block(64);
    sendDocument(TransportRig::COMPOUND_7_8);
    // 2 ticks per eighth: at 120 bpm and 48 kHz an eighth is 12,000 samples; every tick a 16th.
    std::vector<std::int32_t> beats;
    // 200 blocks of 512 are 102,400 samples, about 8.5 eighths. That passes the end of a bar of 7
    // (84,000 samples), so a beat count that failed to wrap would reach 7 and show.
    for (int block = 0; block < 200; ++block) {
        const engine::Context& context = mRig.block(512);
        EXPECT_EQ(mRig.mNode->getTimeSignatures()[0].value, TransportRig::COMPOUND_7_8);
        for (std::int32_t tick = 0; tick < context.tickCount; ++tick) {
            beats.push_back(mRig.mNode->getTicks()[tick].beat);
        }
    }
    // Without any ticks the loop below would pass having checked nothing.
    ASSERT_FALSE(beats.empty());
    for (const std::int32_t beat : beats) {
        EXPECT_LT(beat, 7);   // beats of the bar counted in eighths, 7 of them
    }
}

TEST_F(TimeSignatureFixture, TheLanesTimeSignatureReachesTheNodeDelayedAndIsReportedOnce)
{
    mNode->attachAutomationOutput(mNode->createAutomationLaneSequencerChain());
    auto* chain = dynamic_cast<core::TimeSignatureAutomationLaneSequencerChain*>(mNode->getAutomationChain());
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->getValueKind(), core::AutomationValueKind::TIME_SIGNATURE);
    mNode->start();
    // The delay of 100 frames is longer than a block of 64, so the event must be held over block
    // boundaries: put in at frame 30 of block 0, it is due at 130, which is frame 2 of block 2.
    chain->setTimeAlignmentDelay(100);
    engine::Context context;
    context.blockFrames = 64;
    context.playing = true;
    engine::EventBuffer<core::TimeSignatureValueAtomNode::Event> events(8);
    events.add({30 << 8, {0, WALTZ, 3, 0, false}, true});
    std::vector<std::int32_t> times;
    for (int block = 0; block < 4; ++block) {
        core::renderDiscreteLaneEvents(*chain, context, *mNode->getTimeSignatureLaneTarget(), events, true);
        // The buffer is reused for all four blocks. Left filled, it would feed the same event in
        // again at frame 30 of each later block.
        events.clear();
        for (std::uint16_t index = 0; index < chain->getOutput().getCount(); ++index) {
            times.push_back(block * 64 + (chain->getOutput()[index].time >> 8));
        }
    }
    // Comparing the whole list checks the count as well as the time: a repeated report would add a
    // second entry.
    EXPECT_EQ(times, std::vector<std::int32_t>{130});
    EXPECT_EQ(mNode->getLastValue().value, WALTZ);
}

TEST_F(TimeSignatureFixture, AStartThatBeatTimeCannotHoldGoesToTheNodeAsBeatZero)
{
    auto& atom = dynamic_cast<core::TimeSignatureValueAtom&>(*mAtom);
    const struct {
        double beats;
        std::int64_t expected;
    } rows[] = {{std::numeric_limits<double>::quiet_NaN(), 0},
                {std::numeric_limits<double>::infinity(), 0},
                {1e300, 0},
                {2.5, 5 * TransportRig::BEAT / 2}};
    // NaN, infinity and 1e300 must all give 0, while 2.5 beats must come out exactly; the expected
    // value multiplies by 5 before halving to stay in integers.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.beats);
        atom.TimeSignatureValueAtomBase::setStartTime(row.beats);   // stored, not sent
        EXPECT_EQ(atom.getStartBeatTime(), row.expected);
    }
}

using TimeSignatureDeathTest = TimeSignatureFixture;

// The alias gives the suite a name ending in DeathTest, which GoogleTest runs ahead of other
// suites, while sharing the fixture.
TEST_F(TimeSignatureDeathTest, TheSettersATimeSignatureRefusesEndTheProcess)
{
    // In this style each death statement runs in a freshly started copy of the test binary, which
    // goes through SetUp again. The parent's node is untouched, so the three checks don't affect
    // one another.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(mNode->setValueFromUserInput(nullptr, 0, 0.5),
                 "Cannot convert normalized value to value for time signature");
    EXPECT_DEATH(mNode->adjustByStepsFromUserInput(1, nullptr, 0), "Cannot set time signature directly on the audio thread");
    EXPECT_DEATH(mNode->setDocumentValue(), "Cannot set time signature directly on the audio thread");
}

} // namespace
} // namespace kst::transport_test
