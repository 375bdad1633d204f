// The spectral wavetable oscillator's choice of kernel over every setting, in range or not, the disabled voice,
// and the phases that the count messages clear: the count in force, 128 for a mode outside the enumeration.
#include "engine/atoms/PartialOscillatorProcessor.h"
#include "engine/atoms/WavetablePartialsMessage.h"
#include "engine/atoms/tests/PartialOscillatorRig.h"

#include "engine/graph/Arguments.h"
#include "engine/node/RetiredProcessors.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace kst::common_atoms {
namespace {

using base::core::SmartPtr;
using test::PartialProcessor;
using ProcessFunc = void (PartialProcessor::*)(const engine::Context*);

/// A voice whose switches a test writes as raw bytes, as a field of any value would hold them.
class SettableProcessor final : public PartialProcessor {
public:
    using PartialProcessor::PartialProcessor;

    // Writes the fields and leaves the process function in force as it was; the voice chooses anew
    // when a test calls chooseProcessFunc or sends it a message.
    void set(std::uint8_t highQualitySine, std::int32_t numOscillators, std::uint8_t phaseInterpolation,
             std::int32_t pmIndexMode, std::int32_t qualityMode)
    {
        // Copying the byte keeps a value such as 2 as it stands, where a conversion to bool would
        // turn it into 1.
        std::memcpy(&mHighQualitySine, &highQualitySine, 1);
        std::memcpy(&mPhaseInterpolation, &phaseInterpolation, 1);
        mNumOscillators = numOscillators;
        mPmIndexMode = pmIndexMode;
        mQualityMode = qualityMode;
    }
};

/// Instance I of the 144: by high-quality sine, count slot, phase interpolation, PM scaling and quality.
template <std::size_t I>
constexpr ProcessFunc instanceAt() noexcept
{
    // The index is a number of mixed digits: quality counts by 1, PM scaling by 3, interpolation
    // by 6, the count slot by 12 and the sine family by 72. Index 106 is 72 + 2 * 12 + 6 + 3 + 1,
    // which gives 16 << 2 = 64 partials, both switches on, quality 1 and the high-quality sine.
    return &PartialProcessor::process<(16u << ((I / 12) % 6)), ((I / 6) % 2) != 0, ((I / 3) % 2) != 0,
                                      static_cast<std::int32_t>(I % 3), (I / 72) != 0>;
}

template <std::size_t... I>
constexpr std::array<ProcessFunc, sizeof...(I)> instancesOf(std::index_sequence<I...>) noexcept
{
    return {instanceAt<I>()...};
}

// Two families, six counts, two interpolations, two scalings and three qualities make 144. Taking
// each address also makes the compiler instantiate each kernel.
const std::array<ProcessFunc, 144> INSTANCES = instancesOf(std::make_index_sequence<144>());

/// The instance the settings call for, by the rules of the choice, written out.
ProcessFunc expectedOf(std::uint8_t highQualitySine, std::int32_t numOscillators, std::uint8_t phaseInterpolation,
                       std::int32_t pmIndexMode, std::int32_t qualityMode)
{
    const std::size_t family = highQualitySine != 0 ? 1 : 0;
    // The cast makes one comparison reject both ends: -1 becomes 4294967295, which is above 5 just
    // as 6 and 255 are. Slot 3 then stands for 16 << 3 = 128 partials.
    const std::size_t slot = static_cast<std::uint32_t>(numOscillators) <= 5 ? static_cast<std::size_t>(numOscillators)
                                                                              : 3;
    const std::size_t pi = phaseInterpolation != 0 ? 1 : 0;
    // A mode such as 7 chooses the same kernel as mode 1.
    const std::size_t pm = pmIndexMode != 0 ? 1 : 0;
    // Qualities outside 0 to 2 fall back to 0, so -1 and 3 share the kernel of quality 0.
    const std::size_t quality = qualityMode == 1 ? 1 : qualityMode == 2 ? 2 : 0;
    // The weights must mirror the divisions in instanceAt; changing one side alone would make the
    // table answer with another setting's kernel.
    return INSTANCES[family * 72 + slot * 12 + pi * 6 + pm * 3 + quality];
}

class PartialOscillatorSelectionTest : public ::testing::Test {
protected:
    PartialOscillatorSelectionTest() : atom(test::newPartialOscillatorAtom()) {}
    // The list is one instance for the whole process, so each test empties it as it ends. This
    // body runs before the members go, while the atom still exists.
    ~PartialOscillatorSelectionTest() override { core::RetiredProcessors::instance().deleteRetired(); }

    std::unique_ptr<SettableProcessor> newProcessor()
    {
        const std::unique_ptr<core::ProcessorDescription> description(atom->makeProcessorDescription());
        ::testing::internal::CaptureStdout();
        // What the constructor prints is captured and dropped. GoogleTest allows one capture of
        // stdout at a time, so it has to end before another begins.
        auto processor = std::make_unique<SettableProcessor>(description->portLayout());
        ::testing::internal::GetCapturedStdout();
        // The constructor gets just the port layout; the settings come in this second step, as in
        // the rig's partialProcessorsOf.
        processor->takeAtomSettings(*atom);
        return processor;
    }

    const base::core::tests::TemporaryDirectory directory;
    const SmartPtr<SpectralWavetableOscillatorAtom> atom;
};

TEST_F(PartialOscillatorSelectionTest, EverySettingChoosesItsInstance)
{
    const auto processor = newProcessor();
    // Both ends of the valid range 0 to 5, its inside, and values beyond it on either side.
    const std::int32_t counts[] = {-1, 0, 1, 2, 3, 4, 5, 6, 255};
    const std::uint8_t interpolations[] = {0, 1, 2};
    const std::int32_t pmModes[] = {0, 1, 7};
    const std::int32_t qualities[] = {-1, 0, 1, 2, 3};
    for (const std::uint8_t hq : {std::uint8_t{0}, std::uint8_t{1}}) {
        for (const std::int32_t count : counts) {
            for (const std::uint8_t pi : interpolations) {
                for (const std::int32_t pm : pmModes) {
                    for (const std::int32_t quality : qualities) {
                        processor->set(hq, count, pi, pm, quality);
                        // With a null context the choice has to come from the processor's own
                        // fields. The loops make 2 * 9 * 3 * 3 * 5 = 810 such choices.
                        const engine::ProcessableAndProcessFunc chosen = processor->chooseProcessFunc(nullptr);
                        ASSERT_EQ(chosen, engine::ProcessableAndProcessFunc::of(
                                              static_cast<PartialProcessor*>(processor.get()),
                                              expectedOf(hq, count, pi, pm, quality)))
                            << "hq " << int{hq} << " count " << count << " pi " << int{pi} << " pm " << pm
                            << " quality " << quality;
                    }
                }
            }
        }
    }
    // The 144 are distinct, so each setting's own instance is the one above.
    for (std::size_t a = 0; a < INSTANCES.size(); ++a) {
        // Were two entries equal, a wrong choice between them would pass the comparison above
        // unseen.
        for (std::size_t b = a + 1; b < INSTANCES.size(); ++b) {
            ASSERT_NE(INSTANCES[a], INSTANCES[b]) << a << " " << b;
        }
    }
}

TEST_F(PartialOscillatorSelectionTest, TheHighQualitySineMessageSwitchesTheFamilyAlone)
{
    const auto processor = newProcessor();
    // The fields now ask for 32 partials, interpolation, PM scaling and quality 2, but the first
    // message below is what makes the voice choose by them.
    processor->set(0, 1, 1, 1, 2);
    const auto send = [&](std::uint32_t id, bool asBool, std::int32_t value) {
        engine::Arguments arguments;
        asBool ? arguments.addBool(value != 0) : arguments.addInt32(value);
        processor->handleMessage(id, &arguments);
    };
    send(PartialProcessor::HIGH_QUALITY_SINE_MESSAGE, true, 1);
    EXPECT_EQ(processor->getProcessFunc().function,
              static_cast<engine::ProcessFunc>(&PartialProcessor::process<32, true, true, 2, true>));
    send(PartialProcessor::HIGH_QUALITY_SINE_MESSAGE, true, 0);
    EXPECT_EQ(processor->getProcessFunc().function,
              static_cast<engine::ProcessFunc>(&PartialProcessor::process<32, true, true, 2, false>));
    // Three fields change before the next check: 255 counts as 128 partials, mode 0 turns PM
    // scaling off and quality 3 counts as 0. Interpolation keeps its value from set.
    send(PartialProcessor::NUM_OSCILLATORS_MESSAGE, false, 255);
    send(PartialProcessor::PM_INDEX_MODE_MESSAGE, false, 0);
    send(PartialProcessor::QUALITY_MODE_MESSAGE, false, 3);
    EXPECT_EQ(processor->getProcessFunc().function,
              static_cast<engine::ProcessFunc>(&PartialProcessor::process<128, true, false, 0, false>));

    // Disabling takes the process function away, and neither a setting that arrives meanwhile nor
    // a direct update may bring it back.
    processor->setDisabled(true);
    send(PartialProcessor::NUM_OSCILLATORS_MESSAGE, false, 2);
    EXPECT_TRUE(processor->getProcessFunc().isNull());
    processor->updateProcessFunc(nullptr);
    EXPECT_TRUE(processor->getProcessFunc().isNull());
}

/// Data for the count, then its ordinal, as the atom sends a change of count.
void sendCount(PartialProcessor& processor, core::EngineWavetable* wavetable, std::int32_t mode)
{
    // The data is built for the count that the mode stands for, so a mode such as 255 sends data
    // of 128 partials along with the ordinal 255.
    const SmartPtr<WavetablePartialsMessage> message(new WavetablePartialsMessage(core::SpectralWavetableData::create(
        wavetable, static_cast<int>(PartialProcessor::partialCountOf(mode)))));
    engine::Arguments data;
    data.addCountedObject(message.get());
    processor.handleMessage(PartialProcessor::DATA_MESSAGE, &data);
    engine::Arguments ordinal;
    ordinal.addInt32(mode);
    processor.handleMessage(PartialProcessor::NUM_OSCILLATORS_MESSAGE, &ordinal);
}

TEST_F(PartialOscillatorSelectionTest, CountMessagesClearTheirCountsPhases)
{
    const SmartPtr<core::EngineWavetable> wavetable = test::newPartialsWavetable(directory, "table", 256, 2);
    const auto processor = newProcessor();
    // 0.625 is exact in binary and is not 0, so the check can compare with equality and tell a
    // kept phase from a cleared one.
    const auto fill = [&] {
        for (std::uint32_t channel = 0; channel < 2; ++channel) {
            std::fill_n(processor->getPhases(channel), PartialProcessor::MAX_PARTIALS, 0.625f);
        }
    };
    // The phases from the expected count upwards must still hold the fill, so clearing too many
    // fails as clearing too few does. A failed assertion leaves this lambda, not the test, and the
    // later cases still run.
    const auto cleared = [&](std::uint32_t expected) {
        for (std::uint32_t channel = 0; channel < 2; ++channel) {
            for (std::uint32_t k = 0; k < PartialProcessor::MAX_PARTIALS; ++k) {
                ASSERT_EQ(processor->getPhases(channel)[k], k < expected ? 0.0f : 0.625f) << channel << " " << k;
            }
        }
    };
    // The number cleared is the larger of the old and the new count: 512 to 16 clears 512, 128 to
    // 32 clears 128, and 16 to an unknown mode clears 128.
    const struct {
        std::int32_t from;
        std::int32_t to;
        std::uint32_t cleared;
    } cases[] = {{5, 0, 512}, {0, 5, 512}, {3, 1, 128}, {1, 1, 32}, {1, 6, 128}, {3, 255, 128}, {0, -1, 128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        sendCount(*processor, wavetable.get(), c.from);
        // The fill has to follow the first pair of messages, which would clear it, and come before
        // the pair under test.
        fill();
        sendCount(*processor, wavetable.get(), c.to);
        cleared(c.cleared);
        EXPECT_EQ(processor->getSpectralData()->getPartialCount(),
                  static_cast<int>(PartialProcessor::partialCountOf(c.to)));
    }
    // 512, 16, 512: every phase of both channels starts again from zero.
    sendCount(*processor, wavetable.get(), 5);
    fill();
    // There is no fill between these two changes, so phases 16 to 511 must not carry old values
    // through the stretch at 16 partials.
    sendCount(*processor, wavetable.get(), 0);
    sendCount(*processor, wavetable.get(), 5);
    cleared(512);
}

/// A frame of L samples holds no partial above L/2: at every count the data the voices get has zero magnitudes there,
/// so those partials are silent, and a larger count sounds as the smaller one whose upper partials are zero.
TEST_F(PartialOscillatorSelectionTest, PartialsAboveHalfTheFrameHaveNoMagnitudeAtAnyCount)
{
    // Frames of 64 samples put the limit at partial 32, below four of the six counts.
    const SmartPtr<core::EngineWavetable> wavetable = test::newPartialsWavetable(directory, "short", 64, 3);
    for (std::int32_t mode = 0; mode < 6; ++mode) {
        const std::uint32_t partials = PartialProcessor::partialCountOf(mode);
        const SmartPtr<core::SpectralWavetableData> data =
            core::SpectralWavetableData::create(wavetable.get(), static_cast<int>(partials));
        ASSERT_EQ(data->getPartialCount(), static_cast<int>(partials));
        bool sounding = false;
        for (std::int32_t row = 0; row < data->getTableCount(); ++row) {
            for (std::uint32_t k = 0; k < partials; ++k) {
                // The magnitudes lie row after row, each row as long as the partial count, so the
                // same partial has another index at each count.
                const float magnitude = data->getMagnitudes()[static_cast<std::size_t>(row) * partials + k];
                // Partial 32 itself is exempt. At counts 16 and 32 the condition is never met, and
                // those two rest on the checks of the count and of partial 1.
                if (k > 32) {
                    ASSERT_EQ(magnitude, 0.0f) << partials << " " << row << " " << k;
                }
                // Partial 1 is in each frame the rig writes, so data that is zero throughout
                // cannot pass.
                sounding = sounding || (k == 1 && magnitude > 0.0f);
            }
        }
        EXPECT_TRUE(sounding) << partials;
    }
}

} // namespace
} // namespace kst::common_atoms
