// What the transport takes from its value atoms' nodes into the block context: the groove's accent per sample and
// on each tick, exact to the cosine of long doubles, its shuffle, and the crossfade. The value nodes are still to
// come; a node that renders the value a test sets stands in for them through the value-buffer query.
#include "engine/transport/tests/TransportRig.h"

#include "engine/model/core/Groove.h"
#include "engine/node/ValueAtomNode.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/TransportTick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kst::transport_test {
namespace {

/// Renders the value set for its class: one float, or one per sample.
class SetValueNode final : public core::ValueAtomNode {
public:
    // Starts with a constant zero, so the buffer already holds its flag and one sample if a block
    // reads the node before a test sets a value.
    explicit SetValueNode(core::EngineObjectInterface* object) : ValueAtomNode(object) { set(0.0f); }

    double getNormalizedValue() const override { return 0.0; }
    bool isStepped() const override { return false; }
    void setValueFromUserInput(core::EngineObjectNode*, std::int32_t, double) override {}
    void adjustByStepsFromUserInput(std::int32_t, core::EngineObjectNode*, std::int32_t) override {}
    void setDocumentValue() override {}
    // The buffer is one flag word, 0 for constant and 1 for varying, followed by the samples as
    // the bits of floats.
    const std::int32_t* getCurrentValueBuffer() const noexcept override { return mWords.data(); }

    void set(float value) { setPerSample({value}, false); }
    // One word more than there are samples: set(0.5f) leaves two words, 0 and the bits of 0.5f,
    // and a ramp of 128 samples leaves 129 words with 1 in front. A varying value needs a sample
    // for each frame of the next block.
    void setPerSample(const std::vector<float>& values, bool varies = true)
    {
        // The assignment can move the storage, so a pointer taken earlier from
        // getCurrentValueBuffer does not survive a new value.
        mWords.assign(values.size() + 1, varies ? 1 : 0);
        // Copies bit patterns rather than converting numbers; a cast to int32 would turn 0.8f into
        // 0.
        std::memcpy(mWords.data() + 1, values.data(), values.size() * sizeof(float));
    }

    /// The node of each value atom class made so far, by class name.
    static inline std::map<std::string, SetValueNode*> made;

private:
    std::vector<std::int32_t> mWords;
};

// The factory installed for each of the value classes. It also notes the node under its class
// name, which is how a test reaches it later; a second node of the same class takes the place of
// the first in the map. The map does not own the nodes.
core::EngineObjectNode* newSetValueNode(core::EngineObject& object)
{
    auto* node = new SetValueNode(&object);
    SetValueNode::made[object.getClassDefinition()->getName().toUtf8()] = node;
    return node;
}

// The fixture's constructor picks these by position, so a change of order must be made there as
// well.
constexpr const char* VALUE_CLASSES[] = {"groove_enabled_value_atom", "groove_accent_rate_value_atom",
                                         "groove_accent_amount_value_atom", "groove_accent_phase_value_atom",
                                         "groove_shuffle_rate_value_atom", "groove_shuffle_value_atom",
                                         "crossfade_value_atom"};

// Gives the rig's transport a groove and a crossfade whose value atoms all get a SetValueNode. The
// constructor only wires up the objects; the nodes come with build(), so a test calls build()
// before value().
class TransportValuesTest : public ::testing::Test, protected TransportRig {
protected:
    TransportValuesTest()
    {
        for (const char* name : VALUE_CLASSES) {
            core::installNodeFactory((std::string("kestrel_core.") + name).c_str(), &newSetValueNode);
        }
        using Groove = core::GrooveClass;
        base::core::SmartPtr<orrery::core::ModelObject> groove = make("groove");
        orrery::core::replaceValue<Groove::EnabledRelationshipDefinition>(*groove, make(VALUE_CLASSES[0]).get());
        orrery::core::replaceValue<Groove::AccentRateRelationshipDefinition>(*groove, make(VALUE_CLASSES[1]).get());
        orrery::core::replaceValue<Groove::AccentAmountRelationshipDefinition>(*groove, make(VALUE_CLASSES[2]).get());
        orrery::core::replaceValue<Groove::AccentPhaseRelationshipDefinition>(*groove, make(VALUE_CLASSES[3]).get());
        orrery::core::replaceValue<Groove::ShuffleRateRelationshipDefinition>(*groove, make(VALUE_CLASSES[4]).get());
        orrery::core::replaceValue<Groove::ShuffleAmountRelationshipDefinition>(*groove, make(VALUE_CLASSES[5]).get());
        orrery::core::replaceValue<core::TransportClass::GrooveRelationshipDefinition>(*mTransport, groove.get());
        orrery::core::replaceValue<core::TransportClass::CrossfadeRelationshipDefinition>(*mTransport,
                                                                                         make(VALUE_CLASSES[6]).get());
    }
    // The factories and the map outlive a single test, so both are reset here. This body runs
    // before the destructor of TransportRig deletes the transport node, so nothing may use the map
    // after it.
    ~TransportValuesTest() override
    {
        for (const char* name : VALUE_CLASSES) {
            core::installNodeFactory((std::string("kestrel_core.") + name).c_str(), nullptr);
        }
        SetValueNode::made.clear();
    }

    // Throws std::out_of_range while no node of the class exists, for instance before build().
    static SetValueNode& value(const char* className) { return *SetValueNode::made.at(className); }
};

TEST_F(TransportValuesTest, TheAccentIsTheCosineOfLongDoublesAtEverySampleAndTickAndTheShuffleFollowsItsRate)
{
    build(97.3);
    // The signature starts at beat 1, not at beat 0, which shows that the accent counts its beats
    // from the start of the signature; the expected value below subtracts BEAT for the same
    // reason.
    mNode->setDocumentTimeSignature({TransportRig::BEAT, COMPOUND_7_8, 0, 0, false});
    // A stopped block puts the signature at every sample the accent reads.
    block(1024);
    // The atom holds the position in a list, not the rate itself: 0, 1 and 2 stand for half a
    // cycle, one cycle and two cycles per beat.
    const struct {
        float rateOrdinal;
        double rate;
    } rates[] = {{0.0f, 0.5}, {1.0f, 1.0}, {2.0f, 2.0}};
    value("groove_enabled_value_atom").set(1.0f);
    value("groove_accent_amount_value_atom").set(0.8f);
    value("groove_accent_phase_value_atom").set(0.125f);
    // Position 1 comes out as a shuffle rate of 2.0, whatever the accent rate is set to in the
    // loop.
    value("groove_shuffle_rate_value_atom").set(1.0f);
    value("groove_shuffle_value_atom").set(0.5f);
    sendStart(0.3);
    play();
    constexpr long double TWO_PI = 6.283185307179586476925286766559L;
    int checked = 0;
    int ticks = 0;
    for (const auto& rate : rates) {
        value("groove_accent_rate_value_atom").set(rate.rateOrdinal);
        for (int b = 0; b < 200; ++b) {
            // At 97.3 beats per minute the 200 blocks of one rate are 51200 samples, about 1.16
            // seconds or 1.9 beats. Playback runs on from one rate to the next.
            const engine::Context& context = block(256, 44100.0);
            EXPECT_EQ(context.mGrooveShuffleRate, 2.0);
            EXPECT_EQ(context.mGrooveShuffleAmount, 0.5);
            for (std::uint32_t i = 0; i < 256; ++i) {
                const long double beats =
                    static_cast<long double>(context.beatTables[0][i].getRaw() - TransportRig::BEAT) / 4294967296.0L;
                // The phase is a fraction of a turn: 0.125 adds an eighth, so on the signature's
                // first beat the accent is 0.8 * cos(45 degrees), about 0.566. Amount and phase
                // are widened from floats because the node holds floats; a long double 0.8 would
                // differ from 0.8f by about 1e-8.
                const long double exact = static_cast<long double>(0.8f) *
                                          std::cos(TWO_PI * rate.rate * beats + TWO_PI * static_cast<long double>(0.125f));
                // The float the exact value rounds to, unless the double cosine's 1e-12 falls across a rounding
                // boundary.
                const float accent = context.mGrooveAccentPerSample[i];
                // Holds the whole gap to the next larger float; the assertion below halves it. For
                // an accent of 0.5 the gap is about 6e-8, which allows an error of about 3e-8.
                const double halfStep = std::nextafter(std::fabs(accent), 2.0f) - std::fabs(accent);
                ASSERT_LE(std::fabs(static_cast<long double>(accent) - exact), halfStep / 2 + 1e-12L)
                    << "rate " << rate.rate << " sample " << i;
                ++checked;
            }
            for (std::int32_t k = 0; k < context.tickCount; ++k) {
                // The offset has 32 fraction bits and is rounded up to a whole sample: 10.0 gives
                // 10 and 10.25 gives 11. An offset past 255.0 would give 256, which the min below
                // brings back to the last sample of the block.
                const auto sample = static_cast<std::uint32_t>((context.ticks[k].sampleOffset + 0xFFFFFFFFll) >> 32);
                EXPECT_EQ(context.ticks[k].grooveAccent, context.mGrooveAccentPerSample[std::min(sample, 255u)]);
                ++ticks;
            }
        }
    }
    EXPECT_EQ(checked, 3 * 200 * 256);
    // Guards against a run in which no ticks arrive and the comparison in the loop above checks
    // nothing.
    EXPECT_GT(ticks, 15);

    // A shuffle rate beyond the two keeps its amount and shuffles nothing; off, the groove gives nothing.
    value("groove_shuffle_rate_value_atom").set(2.0f);
    // The rig returns the same context for each block, so beyond must be checked before the next
    // call of block overwrites it.
    const engine::Context& beyond = block(64);
    EXPECT_EQ(beyond.mGrooveShuffleRate, 0.0);
    EXPECT_EQ(beyond.mGrooveShuffleAmount, 0.5);
    value("groove_enabled_value_atom").set(0.0f);
    const engine::Context& off = block(64);
    EXPECT_EQ(off.mGrooveShuffleRate, 0.0);
    EXPECT_EQ(off.mGrooveShuffleAmount, 0.0);
    // With the groove off the accent buffer is still there and filled with zeros, so readers need
    // no null check for this case.
    EXPECT_EQ(std::vector<float>(off.mGrooveAccentPerSample, off.mGrooveAccentPerSample + 64), std::vector<float>(64, 0.0f));
}

TEST_F(TransportValuesTest, TheCrossfadeReachesTheContextConstantOrPerSample)
{
    build();
    SetValueNode& crossfade = value("crossfade_value_atom");
    crossfade.set(-0.25f);
    const engine::Context& constant = block(64);
    ASSERT_NE(constant.crossfader, nullptr);
    EXPECT_TRUE(constant.crossfader->isConstant());
    EXPECT_EQ(constant.crossfader->getSamples()[0], -0.25f);
    EXPECT_EQ(constant.crossfader->getChannelCount(), 1);

    std::vector<float> ramp(128);
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        // Runs from -1 through 0 at sample 64 to 0.984375 at sample 127. The steps of 1/64 are
        // exact in a float, so the comparison below can ask for equality.
        ramp[i] = -1.0f + static_cast<float>(i) / 64.0f;
    }
    crossfade.setPerSample(ramp);
    const engine::Context& moving = block(128);
    ASSERT_NE(moving.crossfader, nullptr);
    // A stride of 1 moves on one float per sample, in contrast to the constant buffer above.
    EXPECT_EQ(moving.crossfader->getStride(), 1);
    EXPECT_EQ(std::vector<float>(moving.crossfader->getSamples(), moving.crossfader->getSamples() + 128), ramp);
}

TEST_F(TransportValuesTest, WithoutACrossfadeNodeTheContextHasNoCrossfader)
{
    // Must come before build(), which creates the nodes; the fixture's constructor has installed
    // this factory already.
    core::installNodeFactory("kestrel_core.crossfade_value_atom", nullptr);
    build();
    EXPECT_EQ(block(64).crossfader, nullptr);
}

} // namespace
} // namespace kst::transport_test
