// The spectral wavetable oscillator's process functions of 256 partials on a voice made from its atom: each of the
// twelve of either sine runs its kernel on the voice's inports and state, with nothing allocated; a value stream
// without an event keeps the last block's value; without data the output is a constant zero.
#include "engine/atoms/PartialOscillatorProcessor.h"
#include "engine/atoms/tests/PartialOscillatorRig.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/PartialOscillatorKernels.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/node/RetiredProcessors.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace kst::common_atoms::partial_process_test {
namespace {

using base::core::SmartPtr;
using test::PartialProcessor;

// Host frames per block. The voice runs with module oversampling, so its per-frame buffers hold 4
// * BLOCK = 256 frames of two channels, or 8 * BLOCK = 512 floats. That 512 only happens to equal
// the length of the phase arrays copied below; the two are unrelated.
constexpr std::uint32_t BLOCK = 64;

using Member = void (PartialProcessor::*)(const engine::Context*);

/// The twelve members of 256 partials of either sine, by [high-quality sine][phase interpolation][PM
/// scaling][quality].
template <bool HIGH_QUALITY_SINE>
constexpr Member MEMBERS_OF[2][2][3] = {
    {{&PartialProcessor::process<256, false, false, 0, HIGH_QUALITY_SINE>,
      &PartialProcessor::process<256, false, false, 1, HIGH_QUALITY_SINE>,
      &PartialProcessor::process<256, false, false, 2, HIGH_QUALITY_SINE>},
     {&PartialProcessor::process<256, false, true, 0, HIGH_QUALITY_SINE>,
      &PartialProcessor::process<256, false, true, 1, HIGH_QUALITY_SINE>,
      &PartialProcessor::process<256, false, true, 2, HIGH_QUALITY_SINE>}},
    {{&PartialProcessor::process<256, true, false, 0, HIGH_QUALITY_SINE>,
      &PartialProcessor::process<256, true, false, 1, HIGH_QUALITY_SINE>,
      &PartialProcessor::process<256, true, false, 2, HIGH_QUALITY_SINE>},
     {&PartialProcessor::process<256, true, true, 0, HIGH_QUALITY_SINE>,
      &PartialProcessor::process<256, true, true, 1, HIGH_QUALITY_SINE>,
      &PartialProcessor::process<256, true, true, 2, HIGH_QUALITY_SINE>}}};
// Each table decays to a pointer to its first [2][3] block, so the index order is [sine][phase
// interpolation][PM scaling][quality], while the template takes the sine last: MEMBERS[1][0][1][2]
// is process<256, false, true, 2, true>.
constexpr const Member (*MEMBERS[2])[2][3] = {MEMBERS_OF<false>, MEMBERS_OF<true>};

/// A voice of the atom at 256 partials, oversampled, its inports fed by outports of its own.
struct Voice {
    // The atom is configured completely before the processor takes its settings, because the
    // processor works from what it took and not from later changes to the atom. The inports are
    // connected last, and the events are added once their streams are connected.
    Voice() : atom(test::newPartialOscillatorAtom())
    {
        wavetable = test::newPartialsWavetable(directory, "table", 1024, 3);
        atom->setEngineWavetable(wavetable.get());
        // The count must match the 256 in the template arguments of the members under test; the
        // first test asserts that the data built from it has 256 partials.
        atom->setNumOscillators(&SpectralWavetableNumOscillators::NUMOSC256);
        atom->setModuleOversampling(true);
        const std::unique_ptr<core::ProcessorDescription> description(atom->makeProcessorDescription());
        ::testing::internal::CaptureStdout();
        // The processor's constructor prints its port count to standard output, so the capture
        // around it keeps the test log quiet; the captured text is dropped.
        processor = std::make_unique<PartialProcessor>(description->portLayout());
        ::testing::internal::GetCapturedStdout();
        processor->takeAtomSettings(*atom);
        context.blockFrames = BLOCK;
        context.sampleRate = 48000.0;
        context.inverseSampleRate = 1.0 / 48000.0;
        // The buffers hold two samples per frame. The ramps repeat after 50, 7 and 5 samples, so
        // the two channels see different values. The only reset pulse is at k = 301, the second
        // sample of frame 150: one channel is reset in mid-block and the other runs through.
        for (std::uint32_t k = 0; k < 8 * BLOCK; ++k) {
            position.getBuffer()->getSamples()[k] = 0.3f + 0.001f * static_cast<float>(k % 50);
            pitch.getBuffer()->getSamples()[k] = 0.01f * static_cast<float>(k % 7);
            modulation.getBuffer()->getSamples()[k] = 0.02f * static_cast<float>(k % 5);
            reset.getBuffer()->getSamples()[k] = k == 301 ? 1.0f : 0.0f;
        }
        // Stride 2 marks a buffer as carrying a value per frame and channel, in contrast to the
        // constant inports set up next.
        for (engine::AudioOutport* perFrame : {&position, &pitch, &modulation, &reset}) {
            perFrame->getBuffer()->setStride(2);
        }
        // Indexed by inport number. The zeros fill the places of inports that get another source
        // below; the other values must stay equal to the literals in blockOf, or the kernel and
        // the processor compute different blocks.
        const float values[] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 2.0f, 0.0f, 3.0f, 0.0f, 1.001f, 1.2f, 0.8f, 0.0f, 0.0f,
                                0.3f};
        // This loop runs before the named connections, so where an inport also has an event
        // stream, the stream is the connection made last.
        for (std::uint32_t index = PartialProcessor::TRANSPOSE_INPORT; index < PartialProcessor::INPORT_COUNT;
             ++index) {
            constants[index].getBuffer()->setConstant(values[index]);
            processor->connectInport(index, &constants[index]);
        }
        processor->connectInport(PartialProcessor::POSITION_INPORT, &position);
        processor->connectInport(PartialProcessor::PITCH_INPORT, &pitch);
        processor->connectInport(PartialProcessor::PHASE_MODULATION_INPORT, &modulation);
        processor->connectInport(PartialProcessor::RESET_INPORT, &reset);
        processor->connectInport(PartialProcessor::NUMERATOR_INPORT, &numerator);
        processor->connectInport(PartialProcessor::DENOMINATOR_INPORT, &denominator);
        processor->connectInport(PartialProcessor::OFFSET_MIRROR_INPORT, &mirror);
        processor->connectInport(PartialProcessor::BANK_A_RATIO_INPORT, &ratioA);
        processor->connectInport(PartialProcessor::BANK_B_RATIO_INPORT, &ratioB);
        // One event per stream: the ratio 3/2, the mirror on, and the bank ratios 9 and 5. blockOf
        // repeats these numbers, and the second test relies on the ratio being something other
        // than 1/1.
        numerator.getEvents<engine::IntEvent>()->add({INT_MIN, 3});
        denominator.getEvents<engine::IntEvent>()->add({INT_MIN, 2});
        mirror.getEvents<engine::BoolEvent>()->add({INT_MIN, 1});
        ratioA.getEvents<engine::IntEvent>()->add({INT_MIN, 9});
        ratioB.getEvents<engine::IntEvent>()->add({INT_MIN, 5});
    }
    // The body runs before any member is destroyed, so it deletes what was retired while the voice
    // was in use, and nothing piles up in the shared ring over the 24 voices of the first test.
    ~Voice() { core::RetiredProcessors::instance().deleteRetired(); }

    /// The block the kernel reads for this voice's inports, resolved and read by hand.
    engine::PartialBankBlock blockOf(engine::AudioBuffer* output)
    {
        engine::PartialBankBlock block;
        // The per-frame inputs are read over the 256 oversampled frames, whereas contextFrames
        // below stays at the host's 64 and samplePeriod at the host's 1/48000.
        block.position = engine::PartialInput::of(position.getBuffer(), 4 * BLOCK, true);
        block.pitch = engine::PartialInput::of(pitch.getBuffer(), 4 * BLOCK, true);
        block.modulation = engine::PartialInput::of(modulation.getBuffer(), 4 * BLOCK, true);
        block.reset = engine::PartialInput::of(reset.getBuffer(), 4 * BLOCK, true);
        // From here on the values are literals and not read back from the processor, so an inport
        // wired to the wrong field shows up as a differing sample instead of cancelling out.
        block.numerator = 3;
        block.denominator = 2;
        block.transpose = 2.0f;
        block.offsetMirror = true;
        block.frequencyOffset = 3.0f;
        block.stretch = 1.001f;
        block.bankAScale = 1.2f;
        block.bankBScale = 0.8f;
        block.bankARatio = 9;
        block.bankBRatio = 5;
        block.bankSpread = 0.3f;
        block.samplePeriod = context.inverseSampleRate;
        block.contextFrames = BLOCK;
        // Only borrowed: the caller allocates the buffer and frees it after the comparison.
        block.output = output;
        return block;
    }

    /// The engine whose block the output's buffer is sized for.
    engine::tests::TestEngine engine{static_cast<std::int32_t>(BLOCK), 48000.0};
    // Declared ahead of the atom and the wavetable, so it is destroyed after them.
    const base::core::tests::TemporaryDirectory directory;
    const SmartPtr<SpectralWavetableOscillatorAtom> atom;
    SmartPtr<core::EngineWavetable> wavetable;
    std::unique_ptr<PartialProcessor> processor;
    engine::Context context;
    engine::AudioOutport position{4 * BLOCK, 2};
    engine::AudioOutport pitch{4 * BLOCK, 2};
    engine::AudioOutport modulation{4 * BLOCK, 2};
    engine::AudioOutport reset{4 * BLOCK, 2};
    // One outport per inport number, so that the same index serves both; those below
    // TRANSPOSE_INPORT stay unconnected.
    engine::AudioOutport constants[PartialProcessor::INPORT_COUNT] = {
        {BLOCK, 1}, {BLOCK, 1}, {BLOCK, 1}, {BLOCK, 1}, {BLOCK, 1}, {BLOCK, 1}, {BLOCK, 1}, {BLOCK, 1},
        {BLOCK, 1}, {BLOCK, 1}, {BLOCK, 1}, {BLOCK, 1}, {BLOCK, 1}, {BLOCK, 1}, {BLOCK, 1}};
    engine::EventOutport numerator{engine::createEventBuffer(25, 4)};
    engine::EventOutport denominator{engine::createEventBuffer(25, 4)};
    engine::EventOutport mirror{engine::createEventBuffer(26, 4)};
    engine::EventOutport ratioA{engine::createEventBuffer(25, 4)};
    engine::EventOutport ratioB{engine::createEventBuffer(25, 4)};
};

// The cast is unchecked and relies on outport 0 of this processor being an audio outport.
const engine::AudioBuffer& outputOf(PartialProcessor& processor)
{
    return *static_cast<engine::AudioOutport*>(processor.getOutport(0))->getBuffer();
}

// Runs every combination twice from the same starting state, once through the scalar kernel on
// copies of the phases and once through the processor, then compares output, phases and reset
// state. Both runs read the voice's own input buffers, so a difference can only come from the
// processor's wiring or its kernel.
TEST(PartialOscillatorProcessTest, EachMemberRunsItsKernelOnTheVoiceAndAllocatesNothing)
{
    for (int pi = 0; pi < 2; ++pi) {
        for (int pm = 0; pm < 2; ++pm) {
            // Six members per pair of flags, three qualities for either sine: member 4 gives
            // quality 4 % 3 = 1 and sine 4 / 3 = 1.
            for (int member = 0; member < 6; ++member) {
                const int quality = member % 3;
                const int sine = member / 3;
                SCOPED_TRACE(std::to_string(pi) + " " + std::to_string(pm) + " " + std::to_string(quality) +
                             (sine != 0 ? " high-quality sine" : ""));
                // A new voice for each case, because a run advances the phases and the reset state
                // in place.
                Voice voice;
                PartialProcessor& processor = *voice.processor;
                // Asserted, not expected, since the state below takes its pointers from this data.
                ASSERT_NE(processor.getSpectralData(), nullptr);
                ASSERT_EQ(processor.getSpectralData()->getPartialCount(), 256u);
                // The same state, run by the scalar kernel straight on the same buffers.
                alignas(32) float phases[2][512];
                // The phases have to be copied before the processor runs, as it overwrites them.
                // All 512 entries are taken, though only 256 partials are in use.
                std::copy_n(processor.getPhases(0), 512, phases[0]);
                std::copy_n(processor.getPhases(1), 512, phases[1]);
                const auto expected = engine::AudioBuffer::allocate(4 * BLOCK, 2);
                // The buffer comes as a raw pointer and is released with std::free, hence the
                // deleter; an assertion that leaves the test early frees it too.
                const std::unique_ptr<engine::AudioBuffer, decltype(&std::free)> owned(expected, &std::free);
                engine::PartialBankState state;
                state.phases[0] = phases[0];
                state.phases[1] = phases[1];
                // Pointers into the data the processor holds, not copies, so they are good only as
                // long as the processor keeps that data. lastReset is not set here and starts from
                // its default, which must match that of a new processor.
                state.magnitudes = processor.getSpectralData()->getMagnitudes().data();
                state.phaseRows = processor.getSpectralData()->getPhases().data();
                state.frames = processor.getSpectralData()->getTableCount();
                state.rowStride = 256;
                state.bankTable = processor.getBankTable();
                state.moduleOversampling = true;
                state.resetPartials = 256;
                const engine::PartialBankBlock block = voice.blockOf(expected);
                // The high-quality rows are picked by the count's index, 4 for 16 << 4 = 256
                // partials; the parabolic ones take the count itself as a template argument.
                const engine::PartialBankRow& scalar = sine != 0 ? engine::scalarHighQualityPartialBanks().of(4)
                                                                 : engine::scalarParabolicPartialBanks<256>();
                scalar.members[pi][pm][quality](block, state);
                {
                    // The scope holds just the process call, so the allocations of the voice, the
                    // trace and the expected buffer are not counted.
                    const engine::tests::AllocationCounter counter;
                    (processor.*MEMBERS[sine][pi][pm][quality])(&voice.context);
                    EXPECT_EQ(counter.getCount(), 0u);
                }
                const engine::AudioBuffer& output = outputOf(processor);
                // Must hold before the loop below: with a constant output there would be no 512
                // separate samples to compare.
                ASSERT_EQ(output.getStride(), 2);
                // Two silent outputs would also be equal, so the first frame has to carry a
                // signal.
                EXPECT_GT(std::abs(output.getSamples()[0]) + std::abs(output.getSamples()[1]), 0.01f);
                for (std::uint32_t k = 0; k < 8 * BLOCK; ++k) {
                    // Comparing bits is stricter than comparing floats: 0.0 and -0.0 differ, and
                    // there is no tolerance for another order of rounding.
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(output.getSamples()[k]),
                              std::bit_cast<std::uint32_t>(expected->getSamples()[k]))
                        << k;
                }
                // Goes past the 256 partials in use, so a write to the unused upper half by one of
                // the two runs shows as well.
                for (std::uint32_t k = 0; k < 512; ++k) {
                    ASSERT_EQ(processor.getPhases(0)[k], phases[0][k]) << k;
                    ASSERT_EQ(processor.getPhases(1)[k], phases[1][k]) << k;
                }
                EXPECT_EQ(processor.getResetState(0), state.lastReset[0]);
                EXPECT_EQ(processor.getResetState(1), state.lastReset[1]);
            }
        }
    }
}

TEST(PartialOscillatorProcessTest, AStreamWithoutAnEventKeepsTheLastValue)
{
    Voice voice;
    PartialProcessor& processor = *voice.processor;
    // Sets phase 1 to zero, runs a block and returns where the phase ended, which makes the result
    // depend on that block alone and lets two calls be compared. It reads channel 0, which the
    // reset pulse does not touch.
    const auto fundamental = [&] {
        processor.getPhases(0)[1] = 0.0f;
        voice.processor->process<256, false, false, 2>(&voice.context);
        return processor.getPhases(0)[1];
    };
    const float threeHalves = fundamental();
    // With the streams emptied, the second call can get 3/2 only from what the processor kept of
    // the first block.
    voice.numerator.getBuffer()->clear();
    voice.denominator.getBuffer()->clear();
    EXPECT_EQ(fundamental(), threeHalves);
    // A voice that never had an event runs at 1/1, as one told 1/1 does.
    Voice fresh;
    Voice told;
    // The constructor already put 3/2 into the streams, so they must be emptied before the first
    // block, or this voice would have had its event.
    fresh.numerator.getBuffer()->clear();
    fresh.denominator.getBuffer()->clear();
    told.numerator.getEvents<engine::IntEvent>()->clear();
    told.numerator.getEvents<engine::IntEvent>()->add({INT_MIN, 1});
    told.denominator.getEvents<engine::IntEvent>()->clear();
    told.denominator.getEvents<engine::IntEvent>()->add({INT_MIN, 1});
    for (Voice* run : {&fresh, &told}) {
        run->processor->process<256, false, false, 2>(&run->context);
    }
    EXPECT_EQ(fresh.processor->getPhases(0)[1], told.processor->getPhases(0)[1]);
    // Shows that the measured phase does depend on the ratio; without this the equalities above
    // could hold for any ratio.
    EXPECT_NE(fresh.processor->getPhases(0)[1], threeHalves);
}

TEST(PartialOscillatorProcessTest, WithoutDataTheOutputIsAConstantZero)
{
    Voice voice;
    PartialProcessor& processor = *voice.processor;
    // The processor keeps its data until it takes the settings again, so both steps are needed to
    // leave it without any.
    voice.atom->setEngineWavetable(nullptr);
    processor.takeAtomSettings(*voice.atom);
    ASSERT_EQ(processor.getSpectralData(), nullptr);
    // A marker set after the settings were taken, so that only the process call can change it:
    // without data the phases must stay where they are.
    processor.getPhases(0)[7] = 0.5f;
    processor.process<256, true, false, 0>(&voice.context);
    // Stride 0 means one value stands for the whole block, which is why checking sample 0 is
    // enough.
    EXPECT_EQ(outputOf(processor).getStride(), 0);
    EXPECT_EQ(outputOf(processor).getSamples()[0], 0.0f);
    EXPECT_EQ(processor.getPhases(0)[7], 0.5f);
}

} // namespace
} // namespace kst::common_atoms::partial_process_test
