// The entry points that apply a modulation mapping to a block, with real source nodes and processors, delay
// lines and kernels, in blocks of a test engine: the playing voices' mean, the relative delay, the second
// source, the one value per 64 frames of plug-in parameters, settings from messages, and mappings whose sources
// went.
#include "engine/modulation/DeviceModulationMappingNode.h"
#include "engine/modulation/ModulationSourceAtomNode.h"
#include "engine/modulation/tests/SourceRig.h"

#include "engine/model/core/ModulationSourceAtom.h"

#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace kst::modulation_test {
namespace {

using core::DeviceModulationMappingNode;
using Mapping = DeviceModulationMappingNode;
using core::ModulationSourceAtom;
using engine::tests::ProcessorHarness;
using engine::tests::TestSetup;

constexpr std::uint32_t OWNED = ModulationSourceAtom::MAPPINGS_CHILD_LIST;
constexpr std::uint32_t AUXILIARY = ModulationSourceAtom::AUXILIARY_MAPPINGS_CHILD_LIST;
// Transfer functions by number. The expectations below rely on 0 passing a value unchanged, on 3
// turning 0 into 1, and on 6 turning -0.5 into 0.
constexpr std::int32_t LINEAR = 0;
constexpr std::int32_t INV_ABS_LINEAR = 3;
constexpr std::int32_t RECTIFY_POS = 6;
// The target starts from a value other than 0, so a result shows both that the contribution was
// added and that what was there before survived.
constexpr float BASE = 0.25F;
constexpr std::size_t SIGNAL_FRAMES = 4096;

/// Blocks of up to 256 frames; with a seed, of random lengths.
TestSetup blocks(std::uint32_t seed = 0)
{
    return {48000.0, 256, seed};
}

// Settings fields not named here keep their defaults.
Mapping::Settings settingsOf(float amount, std::int32_t transferFunction, std::int32_t delay = 0)
{
    Mapping::Settings settings;
    settings.amount = amount;
    settings.transferFunction = transferFunction;
    settings.relativeDelay = delay;
    return settings;
}

std::vector<float> noise(std::uint32_t seed)
{
    return engine::tests::makeNoise(SIGNAL_FRAMES, seed);
}

/// What a signal fed from the harness's first frame holds at frame, silence outside it.
float at(const std::vector<float>& signal, std::int64_t frame)
{
    // Negative positions come from delays: at frame 40 with a delay of 64 the position is -24, and
    // the line is expected to give 0.
    return frame >= 0 && frame < static_cast<std::int64_t>(signal.size()) ? signal[frame] : 0.0F;
}

float expectedWith(float amount, float shaped, float second = 1.0F)
{
    // The product shaped * second is rounded first, then the multiplication by amount and the
    // addition share one rounding. The tests compare for equality, so this order matters down to
    // the last bit. For example, an amount of 0.5, a shaped value of 1 and a second value of 0.5
    // give 0.25 + 0.25 = 0.5.
    return std::fma(amount, shaped * second, BASE);
}

// Feeds eight voices with different noise and lets two mappings of the same source add to a target
// each. Every frame is compared with a mean worked out here from the raw signals, so a voice that
// is wrongly included or left out shows at once. The node's count of means then shows that the
// second mapping read the mean made for the first.
TEST(ModulationApplyTest, APolyphonicSourceGivesThePlayingVoicesMeanMadeOncePerBlock)
{
    // Two voices, one voice, no voice, and two voices held in a module the source does not belong
    // to. The last two expect a mean of 0, which leaves the target at BASE.
    const struct {
        std::vector<std::uint32_t> playing;
        bool inModule;
    } cases[] = {{{1, 4}, true}, {{4}, true}, {{}, true}, {{1, 4}, false}};
    for (const auto& tested : cases) {
        ProcessorHarness harness(blocks(3));
        VoiceModule module(8);
        SourceRig source(8, tested.inModule ? &module : nullptr);
        std::vector<std::vector<float>> voices;
        for (std::uint32_t voice = 0; voice < 8; ++voice) {
            voices.push_back(noise(voice + 1));
            source.feed(voice, harness.addAudioSource(1, voices.back()));
        }
        for (const std::uint32_t voice : tested.playing) {
            module.setVoiceState(voice, core::VoiceTable::HELD);
        }
        Mapping first(nullptr, settingsOf(0.5F, LINEAR));
        Mapping second(nullptr, settingsOf(0.5F, LINEAR));
        source.node.addChildNode(OWNED, &first, 0);
        source.node.addChildNode(OWNED, &second, 1);
        Target targets[2];
        std::uint64_t blockCount = 0;
        harness.run(SIGNAL_FRAMES, [&](const engine::Context& context) {
            ++blockCount;
            for (Target& target : targets) {
                target.buffer().setConstant(BASE);
            }
            core::applyModulationMappingToValue(first, context, targets[0].buffer());
            core::applyModulationMappingToValue(second, context, targets[1].buffer());
            for (std::uint32_t frame = 0; frame < context.blockFrames; ++frame) {
                const std::int64_t position = context.samplePosition + frame;
                float mean = 0.0F;
                if (tested.inModule && tested.playing.size() == 2) {
                    // The sum first and then the factor 0.5, in the order the node works, so that
                    // the results can be compared for equality.
                    mean = (at(voices[1], position) + at(voices[4], position)) * 0.5F;
                } else if (tested.inModule && tested.playing.size() == 1) {
                    // The one case with a single playing voice plays voice 4.
                    mean = at(voices[4], position);
                }
                ASSERT_EQ(targets[0].at(frame), expectedWith(0.5F, mean)) << "frame " << position;
                ASSERT_EQ(targets[1].at(frame), targets[0].at(frame));
            }
        });
        // This holds in the silent cases too: the rig has eight voices, so each block still makes
        // a mean, the constant 0.
        EXPECT_EQ(source.node.getMeanCount(), blockCount) << "one mean per block for both mappings";
        EXPECT_EQ(harness.getProcessAllocations(), 0U);
    }
}

// The transfer function turns 0 into 1, so a silent source must still add the full amount: 0.25 +
// 0.75 = 1. That tells a source that is silent from a mapping that is skipped, which would leave
// 0.25. The count of 1 reads the lone processor's outport, 0 takes the path without processors,
// and 8 averages the playing voices 0 and 5, neither of which is fed.
TEST(ModulationApplyTest, ASilentSourceAddsTheShapeOfZero)
{
    // An unconnected voice, a source without processors, and voices that play without a signal.
    for (const std::uint32_t voices : {1U, 0U, 8U}) {
        ProcessorHarness harness(blocks());
        VoiceModule module(8);
        module.play({0, 5});
        SourceRig source(voices, &module);
        Mapping mapping(nullptr, settingsOf(0.75F, INV_ABS_LINEAR));
        source.node.addChildNode(OWNED, &mapping, 0);
        Target target;
        harness.run(512, [&](const engine::Context& context) {
            target.buffer().setConstant(BASE);
            core::applyModulationMappingToValue(mapping, context, target.buffer());
            ASSERT_EQ(target.at(context.blockFrames - 1), BASE + 0.75F) << voices << " voices";
        });
    }
}

// Compares each frame with the signal the given number of frames earlier. With a delay of 64,
// frames 0 to 63 expect BASE alone and frame 64 expects the first sample of the signal. The random
// block lengths put block borders at varying places in the delay, and 1000 frames reach back over
// more than one block.
TEST(ModulationApplyTest, TheRelativeDelayMovesTheContributionByExactlyItsFrames)
{
    for (const std::int32_t delay : {0, 1, 64, 1000}) {
        ProcessorHarness harness(blocks(11));
        SourceRig source(1);
        const std::vector<float> signal = noise(9);
        source.feed(0, harness.addAudioSource(1, signal));
        Mapping mapping(nullptr, settingsOf(1.0F, LINEAR, delay));
        source.node.addChildNode(OWNED, &mapping, 0);
        Target target;
        std::int32_t expectedDelay = delay;
        // Takes expectedDelay by reference, so the second call checks against the new delay. The
        // harness goes on from the position where the first call ended.
        const auto play = [&](std::uint64_t frames) {
            harness.run(frames, [&](const engine::Context& context) {
                target.buffer().setConstant(BASE);
                core::applyModulationMappingToValue(mapping, context, target.buffer());
                for (std::uint32_t frame = 0; frame < context.blockFrames; ++frame) {
                    const std::int64_t position = context.samplePosition + frame;
                    ASSERT_EQ(target.at(frame), expectedWith(1.0F, at(signal, position - expectedDelay)))
                        << "delay " << expectedDelay << ", frame " << position;
                }
            });
        };
        play(2048);
        EXPECT_EQ(harness.getProcessAllocations(), 0U);
        // Back to none: the source's own signal from the next block on.
        mapping.handleMessage(Mapping::RELATIVE_DELAY_MESSAGE, mapping.makeRelativeDelayMessage(0).get());
        // The change has no transition: from position 2048 on the expected sample is signal[2048],
        // not one still held in the line.
        expectedDelay = 0;
        play(1024);
        EXPECT_EQ(mapping.getFirstDelay().getDelay(), 0);
    }
}

// Sets a delay of 100 after one undelayed block, then feeds the source from another signal, and
// checks the frames on either side of each border. Last, it sends delays outside the permitted
// range and reads back what both lines kept.
TEST(ModulationApplyTest, ADelaySetBetweenBlocksStartsFromSilenceAndBadDelaysStayWithinTheLines)
{
    ProcessorHarness harness(blocks());
    SourceRig source(1);
    const std::vector<float> signal = noise(4);
    source.feed(0, harness.addAudioSource(1, signal));
    Mapping mapping(nullptr, settingsOf(1.0F, LINEAR));
    source.node.addChildNode(OWNED, &mapping, 0);
    Target target;
    // These blocks are unseeded and as long as the run, 256 frames, which the checks at frames 99
    // and 100 in the later runs need. This first run takes positions 0 to 255 without a delay.
    harness.run(256, [&](const engine::Context& context) {
        core::applyModulationMappingToValue(mapping, context, target.buffer());
    });
    mapping.handleMessage(Mapping::RELATIVE_DELAY_MESSAGE, mapping.makeRelativeDelayMessage(100).get());
    harness.run(256, [&](const engine::Context& context) {
        target.buffer().setConstant(BASE);
        core::applyModulationMappingToValue(mapping, context, target.buffer());
        EXPECT_EQ(target.at(99), BASE) << "the new line holds silence";
        // This run starts at position 256, so frame 100 with a delay of 100 gives the first sample
        // that entered the new line, signal[256].
        EXPECT_EQ(target.at(100), expectedWith(1.0F, at(signal, 256)));
    });
    EXPECT_EQ(harness.getProcessAllocations(), 0U) << "the line was built with the message";

    // Fed from elsewhere: the line goes on from what it holds, then the new signal comes through.
    const std::vector<float> other = noise(6);
    source.feed(0, harness.addAudioSource(1, other));
    harness.run(256, [&](const engine::Context& context) {
        target.buffer().setConstant(BASE);
        core::applyModulationMappingToValue(mapping, context, target.buffer());
        // The run starts at position 512. Frame 99 is position 611, and 100 frames earlier is 511,
        // the last sample of the old signal; frame 100 reaches back to 512, the first sample taken
        // from the new one.
        EXPECT_EQ(target.at(99), expectedWith(1.0F, at(signal, 512 - 1)));
        EXPECT_EQ(target.at(100), expectedWith(1.0F, at(other, 512)));
    });

    // A negative delay is kept as 0 and one past the maximum as the maximum. Both lines are
    // checked, because one message sets the delay of the first and of the second source.
    const struct {
        std::int32_t sent;
        std::int32_t kept;
    } delays[] = {{-5, 0}, {Mapping::MAX_RELATIVE_DELAY + 1, Mapping::MAX_RELATIVE_DELAY}};
    for (const auto& delay : delays) {
        mapping.handleMessage(Mapping::RELATIVE_DELAY_MESSAGE, mapping.makeRelativeDelayMessage(delay.sent).get());
        EXPECT_EQ(mapping.getFirstDelay().getDelay(), delay.kept) << delay.sent;
        EXPECT_EQ(mapping.getSecondDelay().getDelay(), delay.kept) << delay.sent;
    }
}

// Multiplies the first source by a second one, on the value path and on the voice path, then
// removes the second source and expects the first alone. Voices 0 and 3 play throughout, and each
// voice has its own noise, so reading the wrong voice cannot pass.
TEST(ModulationApplyTest, ASecondSourceMultipliesPerVoiceOrThroughItsDelayUntilItIsRemoved)
{
    // The row with one second voice, a delay of 64 and the voice path mixes both ways of reading.
    // At frame 100, voice 3 expects 0.25 + 0.5 × a[3][100] × b[0][36]: the first source undelayed,
    // the second through its line.
    const struct {
        std::uint32_t secondVoices;
        std::int32_t delay;
        bool perVoice;
    } cases[] = {{1, 0, false}, {1, 64, false}, {8, 0, true}, {1, 64, true}, {8, 64, true}};
    for (const auto& tested : cases) {
        ProcessorHarness harness(blocks(5));
        VoiceModule module(8);
        module.play({0, 3});
        SourceRig first(tested.perVoice ? 8 : 1, &module);
        SourceRig second(tested.secondVoices, &module);
        std::vector<std::vector<float>> a;
        std::vector<std::vector<float>> b;
        for (std::uint32_t voice = 0; voice < 8; ++voice) {
            a.push_back(noise(voice + 20));
            b.push_back(noise(voice + 40));
            // Both signal sets are made for all eight voices, but only voices the rig was built
            // with are fed.
            if (voice < (tested.perVoice ? 8U : 1U)) {
                first.feed(voice, harness.addAudioSource(1, a.back()));
            }
            if (voice < tested.secondVoices) {
                second.feed(voice, harness.addAudioSource(1, b.back()));
            }
        }
        Mapping mapping(nullptr, settingsOf(0.5F, LINEAR, tested.delay));
        first.node.addChildNode(OWNED, &mapping, 0);
        second.node.addChildNode(AUXILIARY, &mapping, 0);
        Target target;
        bool multiplied = true;
        // Every playing voice in each block: a one-voice second source moves its delay once per block, not once
        // per voice.
        const std::vector<std::uint32_t> voices = tested.perVoice ? std::vector<std::uint32_t>{0, 3}
                                                                  : std::vector<std::uint32_t>{0};
        const auto play = [&](std::uint64_t frames) {
            harness.run(frames, [&](const engine::Context& context) {
                for (const std::uint32_t voice : voices) {
                    // The voices share one target, so it is reset for each of them; otherwise
                    // voice 3 would be checked on top of what voice 0 had added.
                    target.buffer().setConstant(BASE);
                    if (tested.perVoice) {
                        core::applyModulationMappingToVoice(mapping, context, voice, target.buffer());
                    } else {
                        core::applyModulationMappingToValue(mapping, context, target.buffer());
                    }
                    // The voice path reads the first source's voice undelayed, the value path through the delay.
                    const std::int32_t firstDelay = tested.perVoice ? 0 : tested.delay;
                    // A second source with several voices is read voice by voice without a delay,
                    // while a single voice serves every voice and goes through the line.
                    const std::int32_t secondDelay = tested.secondVoices > 1 ? 0 : tested.delay;
                    const std::vector<float>& firstSignal = a[tested.perVoice ? voice : 0];
                    const std::vector<float>& secondSignal = b[tested.secondVoices > 1 ? voice : 0];
                    for (std::uint32_t frame = 0; frame < context.blockFrames; ++frame) {
                        const std::int64_t position = context.samplePosition + frame;
                        const float shaped = at(firstSignal, position - firstDelay);
                        const float expected = multiplied
                            ? expectedWith(0.5F, shaped, at(secondSignal, position - secondDelay))
                            : expectedWith(0.5F, shaped);
                        ASSERT_EQ(target.at(frame), expected)
                            << "frame " << position << ", voice " << voice << ", delay " << tested.delay
                            << ", second voices " << tested.secondVoices;
                    }
                }
            });
        };
        play(1024);
        second.node.removeChildNode(AUXILIARY, &mapping, 0);
        // Changed together with the removal: from the next block on, the expectation uses the
        // default factor of 1.
        multiplied = false;
        play(512);
        EXPECT_EQ(harness.getProcessAllocations(), 0U);
    }
}

// Checks the first scratch buffer for the frames the source was sampled at, and the target for the
// product made from them. Each block length is played twice, first with one source and then with a
// second one attached, on the same harness, so the second run starts where the first ended.
TEST(ModulationApplyTest, AtControlRateEachStartedSegmentTakesTheSourceAtItsFirstFrame)
{
    // A block of 100 frames starts the segments 0 to 63 and 64 to 99, hence 2 values. In the rows
    // whose length is a multiple of 64, sampled names one scratch value more than the target
    // receives: the source at the block's last frame, such as 127 for 128 frames.
    const struct {
        std::uint32_t frames;
        std::vector<std::uint32_t> sampled;
        std::uint32_t values;
    } cases[] = {
        {100, {0, 64}, 2},
        {128, {0, 64, 127}, 2},
        {64, {0, 63}, 1},
        {1024, {0, 64, 128, 192, 256, 320, 384, 448, 512, 576, 640, 704, 768, 832, 896, 960, 1023}, 16},
    };
    for (const auto& tested : cases) {
        ProcessorHarness harness({48000.0, 1024, 0});
        SourceRig first(1);
        SourceRig second(1);
        std::vector<float> ramp(SIGNAL_FRAMES);
        for (std::size_t frame = 0; frame < ramp.size(); ++frame) {
            // Each sample equals its own position, so a scratch value directly names the frame it
            // was taken from. A float holds whole numbers of this size exactly.
            ramp[frame] = static_cast<float>(frame);
        }
        first.feed(0, harness.addAudioSource(1, ramp));
        // A factor of -2 changes both sign and size, so a second source that is ignored or applied
        // twice gives a different result.
        second.feed(0, harness.addConstantSource({-2.0F}));
        Mapping mapping(nullptr, settingsOf(0.5F, LINEAR));
        first.node.addChildNode(OWNED, &mapping, 0);
        Target firstScratch;
        Target secondScratch;
        for (const bool withSecond : {false, true}) {
            if (withSecond) {
                second.node.addChildNode(AUXILIARY, &mapping, 0);
            }
            Target target;
            // Starts from 0 instead of BASE, so the target holds the contribution alone. The
            // stride of 1 marks the buffer as one value per position, not a constant.
            std::fill_n(target.buffer().getSamples(), 1024, 0.0F);
            target.buffer().setStride(1);
            constexpr float UNTOUCHED = 7.0F;
            // The longest block has 16 segments and writes values 0 to 15, so index 16 is the
            // first one that must stay as it is.
            target.buffer().getSamples()[16] = UNTOUCHED;
            harness.run(tested.frames, [&](const engine::Context& context) {
                core::applyModulationMappingAtControlRate(mapping, context, firstScratch.buffer(),
                                                          secondScratch.buffer(), target.buffer());
                for (std::size_t k = 0; k < tested.sampled.size(); ++k) {
                    EXPECT_EQ(firstScratch.buffer().getSamples()[k],
                              static_cast<float>(context.samplePosition + tested.sampled[k]))
                        << tested.frames << " frames, value " << k;
                }
                for (std::uint32_t k = 0; k < tested.values; ++k) {
                    EXPECT_EQ(target.buffer().getSamples()[k],
                              0.5F * firstScratch.buffer().getSamples()[k] * (withSecond ? -2.0F : 1.0F))
                        << tested.frames << " frames, value " << k;
                }
            });
            EXPECT_EQ(firstScratch.buffer().getStride(), 1);
            if (tested.frames == 1024) {
                // Value 12 belongs to the segment starting at frame 12 × 64 = 768. The run with
                // one source starts at position 0 and gives 0.5 × 768 = 384; the run with both
                // starts at 1024 and gives 0.5 × 1792 × -2 = -1792.
                EXPECT_EQ(target.buffer().getSamples()[12], 0.5F * static_cast<float>(768 + (withSecond ? 1024 : 0)) *
                                                                (withSecond ? -2.0F : 1.0F));
                EXPECT_EQ(target.buffer().getSamples()[16], UNTOUCHED) << "16 values, no more";
            }
        }
    }
}

// Plays one block with an amount of 1, sends one setting, and compares the next block. Infinite
// amounts and NaN are sent as well and are expected to reach the target by ordinary float
// arithmetic, not to be replaced.
TEST(ModulationApplyTest, SettingsFromMessagesTakeEffectInTheNextBlockWhateverTheirValue)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // The source is the constant -0.5. An amount of -1 gives 0.25 + 0.5 = 0.75; function 6 turns
    // the source into 0 and leaves 0.25; an infinite amount times -0.5 gives infinity of the
    // opposite sign. Each row uses only the column that belongs to its message.
    const struct {
        std::uint32_t message;
        double amount;
        std::int32_t transferFunction;
        float expected;
    } cases[] = {
        {Mapping::AMOUNT_MESSAGE, -1.0, 0, BASE + 0.5F},
        {Mapping::TRANSFER_FUNCTION_MESSAGE, 0.0, RECTIFY_POS, BASE},
        {Mapping::AMOUNT_MESSAGE, infinity, 0, -static_cast<float>(infinity)},
        {Mapping::AMOUNT_MESSAGE, -infinity, 0, static_cast<float>(infinity)},
        {Mapping::AMOUNT_MESSAGE, nan, 0, static_cast<float>(nan)},
    };
    for (const auto& tested : cases) {
        ProcessorHarness harness(blocks());
        SourceRig source(1);
        source.feed(0, harness.addConstantSource({-0.5F}));
        Mapping mapping(nullptr, settingsOf(1.0F, LINEAR));
        source.node.addChildNode(OWNED, &mapping, 0);
        Target target;
        const auto block = [&] {
            harness.run(256, [&](const engine::Context& context) {
                target.buffer().setConstant(BASE);
                core::applyModulationMappingToValue(mapping, context, target.buffer());
            });
            // Source and target are constant here, so the first frame speaks for the whole block.
            return target.at(0);
        };
        EXPECT_EQ(block(), BASE - 0.5F);
        engine::Arguments arguments;
        if (tested.message == Mapping::AMOUNT_MESSAGE) {
            arguments.addDouble(tested.amount);
        } else {
            arguments.addInt32(tested.transferFunction);
        }
        mapping.handleMessage(tested.message, &arguments);
        const float after = block();
        // NaN is unequal to itself, so a comparison for equality would fail even on the right
        // result.
        if (std::isnan(tested.expected)) {
            EXPECT_TRUE(std::isnan(after));
        } else {
            EXPECT_EQ(after, tested.expected) << tested.message << " " << tested.amount;
        }
    }
}

// Takes sources away by removal, by clearing and by deletion, and goes on applying the mappings
// afterwards. The first source is never fed, and the transfer function makes its 0 a 1, so a
// mapping that still has a source adds a visible amount while a skipped one leaves BASE.
TEST(ModulationApplyTest, AMappingWhoseSourceWentIsSkippedAndOneWhoseSecondSourceWentHasOneSource)
{
    ProcessorHarness harness(blocks());
    Target target;
    // Runs the value path and the voice path on the same target without a reset between them, so
    // their contributions add up. With both sources, each path adds 1 × 0.5, for 1.25 in all; once
    // the second source is gone each adds 1, for 2.25.
    const auto apply = [&](Mapping& mapping) {
        harness.run(256, [&](const engine::Context& context) {
            target.buffer().setConstant(BASE);
            core::applyModulationMappingToValue(mapping, context, target.buffer());
            core::applyModulationMappingToVoice(mapping, context, 0, target.buffer());
        });
        return target.at(0);
    };
    Mapping removed(nullptr, settingsOf(1.0F, INV_ABS_LINEAR));
    Mapping cleared(nullptr, settingsOf(1.0F, INV_ABS_LINEAR));
    Mapping carried(nullptr, settingsOf(1.0F, INV_ABS_LINEAR));
    auto source = std::make_unique<SourceRig>(1);
    auto auxiliary = std::make_unique<SourceRig>(1);
    auxiliary->feed(0, harness.addConstantSource({0.5F}));
    source->node.addChildNode(OWNED, &removed, 0);
    source->node.addChildNode(OWNED, &carried, 1);
    auxiliary->node.addChildNode(AUXILIARY, &carried, 0);
    EXPECT_EQ(apply(carried), BASE + 2 * 0.5F) << "both paths add 1 × 0.5";

    source->node.removeChildNode(OWNED, &removed, 0);
    // Makes carried forget the auxiliary node while that node still exists, since carried is
    // applied again after the node is gone.
    auxiliary->node.prepareForDelete();
    auxiliary.reset();
    EXPECT_EQ(apply(removed), BASE) << "no first source: skipped";
    EXPECT_EQ(apply(carried), BASE + 2.0F) << "the second source went: one source from the next block";

    // Inserted in front of carried, so the clearing that follows has two mappings to unlink, and
    // both must be skipped afterwards.
    source->node.addChildNode(OWNED, &cleared, 0);
    source->node.clearChildNodes(OWNED);
    // The list was already cleared, so this call finds no mapping left to unlink.
    source->node.prepareForDelete();
    source.reset();
    EXPECT_EQ(apply(cleared), BASE);
    EXPECT_EQ(apply(carried), BASE);
}

// Plays a source, changes it in one of several ways, and expects the very next application to read
// the new state. A mapping that went on using the buffer it had kept would still give the old
// signal and fail at the first frame compared. Each change is tried before the block's first
// reading and between two readings of the same block.
TEST(ModulationApplyTest, TheSourceBufferKeptAcrossBlocksGivesWayToEveryChangeOfTheSourceAtOnce)
{
    enum class Reads { SIGNAL, OTHER, SILENCE };
    struct Change {
        const char* name;
        std::function<void(SourceRig& source, SourceRig& elsewhere, Mapping& mapping, const engine::Outport& other)>
            make;
        // What the mapping must read once the change is made.
        Reads reads;
    };
    // The row with several voices expects silence although a signal is connected, because the rig
    // has no module: the source switches from the processor's outport to the mean, which is the
    // constant 0 there. The row with new processors expects silence because the replacements have
    // not been fed.
    const Change changes[] = {
        {"fed through the node",
         [](SourceRig& source, SourceRig&, Mapping&, const engine::Outport& other) { source.feed(0, other); },
         Reads::OTHER},
        {"connected on the processor",
         [](SourceRig& source, SourceRig&, Mapping&, const engine::Outport& other) {
             // Bypasses the node's own methods, so the mapping can learn of the change only
             // through the listener the node set on the processor.
             source.node.getProcessors().front()->connectInport(0, &other);
         },
         Reads::OTHER},
        {"disconnected on the processor",
         [](SourceRig& source, SourceRig&, Mapping&, const engine::Outport&) {
             static_cast<engine::Processor*>(source.node.getProcessors().front())->disconnectInport(0);
         },
         Reads::SILENCE},
        {"new processors",
         [](SourceRig& source, SourceRig&, Mapping&, const engine::Outport&) { source.replaceProcessors(1); },
         Reads::SILENCE},
        {"several voices outside a module",
         [](SourceRig& source, SourceRig&, Mapping&, const engine::Outport&) { source.node.setVoiceCount(8); },
         Reads::SILENCE},
        {"moved to another source",
         [](SourceRig& source, SourceRig& elsewhere, Mapping& mapping, const engine::Outport&) {
             source.node.removeChildNode(OWNED, &mapping, 0);
             elsewhere.node.addChildNode(OWNED, &mapping, 0);
         },
         Reads::OTHER},
    };
    const std::vector<float> signal = noise(21);
    const std::vector<float> other = noise(22);
    for (const bool withinBlock : {false, true}) {
        for (const Change& change : changes) {
            ProcessorHarness harness(blocks(23));
            SourceRig source(1);
            SourceRig elsewhere(1);
            source.feed(0, harness.addAudioSource(1, signal));
            const engine::Outport& otherPort = harness.addAudioSource(1, other);
            // The other source plays the same outport from the beginning, so a mapping moved there
            // and a source fed anew both expect other at the current position.
            elsewhere.feed(0, otherPort);
            Mapping mapping(nullptr, settingsOf(1.0F, LINEAR));
            source.node.addChildNode(OWNED, &mapping, 0);
            Target target;
            // Resets the target before it applies the mapping, so two calls within one block are
            // checked independently.
            const auto applyAndCheck = [&](const engine::Context& context, Reads reads) {
                target.buffer().setConstant(BASE);
                core::applyModulationMappingToValue(mapping, context, target.buffer());
                for (std::uint32_t frame = 0; frame < context.blockFrames; ++frame) {
                    const std::int64_t position = context.samplePosition + frame;
                    const float read = reads == Reads::SIGNAL ? at(signal, position)
                                       : reads == Reads::OTHER ? at(other, position)
                                                               : 0.0F;
                    ASSERT_EQ(target.at(frame), expectedWith(1.0F, read))
                        << change.name << (withinBlock ? " within a block" : " between blocks") << ", frame "
                        << position;
                }
            };
            harness.run(512, [&](const engine::Context& context) { applyAndCheck(context, Reads::SIGNAL); });
            // Lets the change happen once, in the first block of this run. The later blocks repeat
            // the check, so the new state must also last.
            bool unchanged = true;
            harness.run(512, [&](const engine::Context& context) {
                if (unchanged) {
                    if (withinBlock) {
                        // Records applied between two chunks of one block: the block's later reader sees them.
                        applyAndCheck(context, Reads::SIGNAL);
                    }
                    change.make(source, elsewhere, mapping, otherPort);
                    unchanged = false;
                }
                applyAndCheck(context, change.reads);
            });
        }
    }
}

} // namespace
} // namespace kst::modulation_test
