// The state-variable filter's processor: its creator, ports and output buffer, the settings its messages set, the
// choice of its process function over output channels, oversampling factors and nonlinearities, and what a change
// of that choice tells its owner.
#include "engine/atoms/SvfFilterAtomProcessor.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>

namespace kst::common_atoms::svf_processor_tests {
namespace {

// The tests build filters through the processor's creator singleton, change them with messages or
// setSettings, and read back the resulting settings and the chosen process function. newFilter
// makes a filter for a channel count, and send and sendFloat wrap one value into a message. Each
// test sets up a TestEngine before it creates a filter. CountingOwner is attached after the first
// choice of a function, so that it counts later changes only. A chosen function is compared with
// what processFunctionOf names for the same layout, factor and nonlinearity.
constexpr std::uint32_t FRAMES = 64;
// As an outport code this gives a processor without an output buffer, the case in which no process
// function is chosen.
constexpr std::int32_t NO_PORT = 30;

using Creator = engine::ProcessorCreatorSingleton<SvfFilterAtomProcessor>;

/// Float audio of channels, as the description's first outport code gives it; 0 for no buffer.
std::int32_t outportCode(std::uint32_t channels)
{
    switch (channels) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return NO_PORT;
    }
}

// The layout holds the oversampling shift, the six inport kinds and one outport code. The creator
// returns a raw pointer to a general processor, which is cast to the filter and owned by the
// caller from here on.
std::unique_ptr<SvfFilterAtomProcessor> newFilter(std::uint32_t channels, std::uint8_t shift = 0)
{
    return std::unique_ptr<SvfFilterAtomProcessor>(static_cast<SvfFilterAtomProcessor*>(
        Creator::instance().create({shift, {0, 25, 0, 0, 0, 26}, {outportCode(channels)}})));
}

/// An owner that counts how often a child told it of a new choice.
class CountingOwner final : public engine::Processable {
public:
    // Counts calls without choosing anything itself, so a test can tell a message that changed the
    // choice from one that left it alone.
    void updateProcessFunc(engine::Processable*) override { ++updates; }
    int updates = 0;
};

void send(engine::Processable& processor, std::uint32_t message, std::int32_t value)
{
    // The arguments live on the stack, so they are valid for the duration of handleMessage and no
    // longer.
    engine::Arguments arguments;
    arguments.addInt32(value);
    processor.handleMessage(message, &arguments);
}

// Clip gain travels as a float argument; the oversampling, nonlinearity and resonance mode
// messages carry an int32 and go through send.
void sendFloat(engine::Processable& processor, std::uint32_t message, float value)
{
    engine::Arguments arguments;
    arguments.addFloat(value);
    processor.handleMessage(message, &arguments);
}

TEST(SvfFilterAtomProcessorTest, TheCreatorNamesTheTypeAndBuildsPortsAndAnOutputSizedByTheLayout)
{
    const engine::tests::TestEngine engine(FRAMES, 48000.0);
    // The expected text is the mangled type name of the Itanium C++ ABI, in which each part
    // follows its length: 12 for common_atoms, 22 for SvfFilterAtomProcessor. Renaming the class
    // or its namespace changes it.
    EXPECT_STREQ(Creator::instance().getTypeName(), "N3kst12common_atoms22SvfFilterAtomProcessorE");

    const auto filter = newFilter(2, 2);
    // A set shows that the six indexes return six different ports. A null pointer would count as
    // one element too, hence the separate check for it below.
    std::set<engine::Inport*> inports;
    for (std::uint32_t index = 0; index < SvfFilterAtomProcessor::INPORT_COUNT; ++index) {
        inports.insert(filter->getInport(index));
        EXPECT_EQ(filter->isInportOptional(index), index == SvfFilterAtomProcessor::ACTIVE_INPORT) << index;
    }
    EXPECT_EQ(inports.size(), 6u);
    EXPECT_EQ(inports.count(nullptr), 0u);
    // An index one past the last port gives null rather than a neighbouring port.
    EXPECT_EQ(filter->getInport(6), nullptr);
    EXPECT_EQ(filter->getOutport(1), nullptr);
    EXPECT_EQ(filter->getNumInports(), 6u);
    EXPECT_EQ(filter->getNumOutports(), 1u);
    const auto* output = static_cast<const engine::AudioBuffer*>(filter->getOutport(0)->getOwnBuffer());
    ASSERT_NE(output, nullptr);
    // The shift of 2 makes room for four times the block, 64 << 2 = 256. The channel count of 2 is
    // not part of this number.
    EXPECT_EQ(output->getCapacity(), static_cast<std::int32_t>(FRAMES << 2));
    EXPECT_EQ(output->getChannelCount(), 2);
    // A new filter starts with constant silence, so a reader gets zeros even before the first
    // block has run.
    EXPECT_TRUE(output->isConstant());
    EXPECT_EQ(output->getSamples()[0], 0.0f);

    // The 64-bit codes give the same channel counts of float audio; a code without channels no buffer.
    for (const auto& [code, channels] : {std::pair{4, 1}, {5, 2}, {6, 4}, {7, 8}, {NO_PORT, 0}}) {
        // The inport list may be empty here, because the buffer depends on the outport code alone.
        const std::unique_ptr<engine::Processor> made(Creator::instance().create({0, {}, {code}}));
        const auto* buffer = static_cast<const engine::AudioBuffer*>(made->getOutport(0)->getOwnBuffer());
        EXPECT_EQ(buffer != nullptr ? buffer->getChannelCount() : 0, channels) << "code " << code;
    }

    // A constructor that throws leaves nothing behind (the sanitizer build sees the memory).
    EXPECT_THROW(Creator::instance().create({engine::Context::MAX_OVERSAMPLING_SHIFT + 1, {}, {0}}),
                 base::core::RuntimeException);
}

// Clip gain and resonance mode are plain values that do not take part in choosing the process
// function. Changing them must leave the chosen member as it was and must not call the owner.
TEST(SvfFilterAtomProcessorTest, ThePlainSettingsAreTheSchemasDefaultsAndMessagesTwoAndThreeReplaceValuesOnly)
{
    const engine::tests::TestEngine engine(FRAMES, 48000.0);
    const auto filter = newFilter(2);
    EXPECT_EQ(filter->getOversampling(), 1);
    // 4 is the ordinal of SOFT_LIMIT, so a filter that got no message runs the soft limit member
    // at factor 1.
    EXPECT_EQ(filter->getNonlinearity(), 4);
    EXPECT_EQ(filter->getResonanceMode(), 0);
    EXPECT_EQ(filter->getClipGain(), 1.0f);
    EXPECT_EQ(filter->getInverseClipGain(), 1.0f);

    CountingOwner owner;
    // The first choice is made before the owner is attached; in the other order it could show up
    // in the count that must stay 0.
    filter->refreshProcessFunc();
    filter->setOwner(&owner);
    const engine::ProcessableAndProcessFunc chosen = filter->getProcessFunc();
    sendFloat(*filter, SvfFilterAtomProcessor::CLIP_GAIN_MESSAGE, 2.0f);
    EXPECT_EQ(filter->getClipGain(), 2.0f);
    // The inverse is kept next to the gain and follows it: a gain of 2 gives 0.5.
    EXPECT_EQ(filter->getInverseClipGain(), 0.5f);
    // A gain of zero is accepted, and the inverse becomes infinity as IEEE float division gives
    // it.
    sendFloat(*filter, SvfFilterAtomProcessor::CLIP_GAIN_MESSAGE, 0.0f);
    EXPECT_EQ(filter->getInverseClipGain(), std::numeric_limits<float>::infinity());
    send(*filter, SvfFilterAtomProcessor::RESONANCE_MODE_MESSAGE, 1);
    EXPECT_EQ(filter->getResonanceMode(), 1);
    // Neither this message nor the oversampling message without arguments may change anything: the
    // factor is still 1 and the owner has heard nothing.
    send(*filter, 4, 3);
    filter->handleMessage(SvfFilterAtomProcessor::OVERSAMPLING_MESSAGE, nullptr);
    EXPECT_EQ(owner.updates, 0);
    EXPECT_EQ(filter->getProcessFunc(), chosen);
    EXPECT_EQ(filter->getOversampling(), 1);

    SvfFilterSettings settings;
    settings.oversampling = 3;
    settings.nonlinearity = 2;
    settings.resonanceMode = 1;
    settings.clipGain = 4.0f;
    // Replaces the four settings in one call, and the inverse gain is derived again: 1 / 4 = 0.25.
    filter->setSettings(settings);
    EXPECT_EQ(filter->getOversampling(), 3);
    EXPECT_EQ(filter->getNonlinearity(), 2);
    EXPECT_EQ(filter->getInverseClipGain(), 0.25f);

    EXPECT_EQ(SvfFilterAtomProcessor::clipGainOf(0.0), 1.0f);
    // Decibels become a linear factor through 10^(dB / 20): -36 gives 10^-1.8, about 0.0158, 0
    // gives 1, and 36 gives 10^1.8, about 63.1.
    EXPECT_EQ(SvfFilterAtomProcessor::clipGainOf(-36.0), 0.015848933f);
    EXPECT_EQ(SvfFilterAtomProcessor::clipGainOf(36.0), 63.095734f);
}

TEST(SvfFilterAtomProcessorTest, TheChoiceFollowsOutputChannelsFactorAndNonlinearity)
{
    const engine::tests::TestEngine engine(FRAMES, 48000.0);
    // Holds the functions as integers, because member function pointers have no ordering that a
    // set could use.
    std::set<std::uintptr_t> members;
    for (const auto layout :
         {SvfChannelLayout::FOUR_CHANNELS, SvfChannelLayout::TWO_CHANNELS, SvfChannelLayout::ONE_CHANNEL}) {
        for (std::int32_t factor = 1; factor <= 4; ++factor) {
            for (std::int32_t ordinal = 0; ordinal <= 4; ++ordinal) {
                // The target is null because only the function word is wanted; nothing is called
                // through this pair.
                const engine::ProcessableAndProcessFunc member(
                    nullptr, SvfFilterAtomProcessor::processFunctionOf(layout, factor,
                                                                       static_cast<SvfNonlinearity>(ordinal)));
                members.insert(member.words().function);
            }
        }
    }
    // 3 layouts × 4 factors × 5 nonlinearities = 60, so no two combinations share a member.
    EXPECT_EQ(members.size(), 60u);
    EXPECT_EQ(members.count(0), 0u);

    for (const std::uint32_t channels : {1u, 2u, 4u, 8u, 0u}) {
        const auto filter = newFilter(channels);
        // Channel counts other than 4 and 2 fall to the one-channel layout. That covers 8, which
        // does run, and 0, which has no buffer and therefore never gets a function.
        const SvfChannelLayout layout = channels == 4   ? SvfChannelLayout::FOUR_CHANNELS
                                        : channels == 2 ? SvfChannelLayout::TWO_CHANNELS
                                                        : SvfChannelLayout::ONE_CHANNEL;
        for (const std::int32_t factor : {-1, 0, 1, 2, 3, 4, 5}) {
            for (const std::int32_t nonlinearity : {-1, 0, 1, 2, 3, 4, 5}) {
                SCOPED_TRACE(std::to_string(channels) + " channels, factor " + std::to_string(factor) +
                             ", nonlinearity " + std::to_string(nonlinearity));
                // The same filter serves all 49 pairs. Both values are sent each time, so the
                // choice depends on the current pair and not on the one before it. No explicit
                // refresh is needed, since the messages renew the choice.
                send(*filter, SvfFilterAtomProcessor::OVERSAMPLING_MESSAGE, factor);
                send(*filter, SvfFilterAtomProcessor::NONLINEARITY_MESSAGE, nonlinearity);
                const bool runs = channels != 0 && factor >= 1 && factor <= 4;
                // A nonlinearity out of range falls back to ordinal 0, so -1 and 5 still run,
                // whereas a factor out of range leaves no function at all.
                const auto expected = static_cast<SvfNonlinearity>(nonlinearity >= 1 && nonlinearity <= 4 ? nonlinearity : 0);
                const engine::ProcessableAndProcessFunc chosen = filter->getProcessFunc();
                if (!runs) {
                    EXPECT_TRUE(chosen.isNull());
                    continue;
                }
                EXPECT_EQ(chosen.target, filter.get());
                // The adjustment is what a call adds to the object pointer; 0 means that the
                // member is called on the filter itself.
                EXPECT_EQ(chosen.words().adjustment, 0);
                EXPECT_EQ(chosen.function, SvfFilterAtomProcessor::processFunctionOf(layout, factor, expected));
            }
        }
    }
}

TEST(SvfFilterAtomProcessorTest, AnEmptyChoiceSilencesTheOutputAndAValidFactorBringsTheMemberBackWithItsState)
{
    const engine::tests::TestEngine engine(FRAMES, 48000.0);
    const auto filter = newFilter(4);
    CountingOwner owner;
    filter->refreshProcessFunc();
    filter->setOwner(&owner);
    auto* output = static_cast<engine::AudioBuffer*>(filter->getOutport(0)->getOwnBuffer());
    output->setStride(4);
    // Fills the 4 × 64 floats with a value other than zero, with a stride of 4, so that silencing
    // has something visible to remove.
    std::fill(output->getSamples(), output->getSamples() + 4 * FRAMES, 0.75f);
    for (std::uint32_t k = 0; k < SvfFilterAtomProcessor::STATE_FLOATS; ++k) {
        filter->getFilterState()[k] = static_cast<float>(k) + 1.0f;
    }

    send(*filter, SvfFilterAtomProcessor::NONLINEARITY_MESSAGE, 4);
    EXPECT_EQ(owner.updates, 0) << "the value held chooses the same member";

    // 5 lies just above the largest factor. The function becomes null and no block will write the
    // output any more, so old audio would stay there unless the change itself silenced it.
    send(*filter, SvfFilterAtomProcessor::OVERSAMPLING_MESSAGE, 5);
    EXPECT_TRUE(filter->getProcessFunc().isNull());
    EXPECT_EQ(owner.updates, 1);
    EXPECT_TRUE(output->isConstant());
    // A constant buffer is read as one whole vector, so each of its floats has to be zero and not
    // just the first frame.
    for (std::uint32_t k = 0; k < engine::AudioBuffer::VECTOR_FLOATS; ++k) {
        EXPECT_EQ(output->getSamples()[k], 0.0f);
    }

    send(*filter, SvfFilterAtomProcessor::OVERSAMPLING_MESSAGE, 2);
    EXPECT_EQ(owner.updates, 2);
    EXPECT_EQ(filter->getProcessFunc().function,
              SvfFilterAtomProcessor::processFunctionOf(SvfChannelLayout::FOUR_CHANNELS, 2, SvfNonlinearity::SOFT_LIMIT));
    // Float k was set to k + 1, so index 19 still holds 20 after the choice went away and came
    // back.
    EXPECT_EQ(filter->getFilterState()[19], 20.0f) << "the state is kept";

    // start is what clears the state; changing the choice does not.
    filter->start();
    for (std::uint32_t k = 0; k < SvfFilterAtomProcessor::STATE_FLOATS; ++k) {
        EXPECT_EQ(filter->getFilterState()[k], 0.0f) << k;
    }
    EXPECT_EQ(filter->getOversampling(), 2) << "start clears the state only";
}

} // namespace
} // namespace kst::common_atoms::svf_processor_tests
