// engine/atoms/tests/ClassicOscillatorRig.h — renders the classic oscillator's processor through the processor
// harness from a handful of settings: constant controls (the pitch a linear ramp), a voice-count stream and reset
// events, the shared random generator seeded first so that the processor's phases repeat.
#pragma once

#include "engine/atoms/SurgeClassicOscillatorAtomProcessor.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include "platform/libc/Rand.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kst::common_atoms::tests {

/// The voice-count stream: its value, none for an unconnected inport, EMPTY_STREAM for one without records.
constexpr std::int32_t EMPTY_STREAM = -1000;

struct OscillatorSettings {
    double sampleRate = 48000.0;
    std::uint32_t blockFrames = 256;
    std::optional<std::int32_t> voices;
    float pitch = 60.0f;
    /// The pitch at the last frame; the pitch throughout when NaN.
    float pitchEnd = __builtin_nanf("");
    /// The pitch is NaN from this frame on.
    std::uint64_t nanPitchFrom = UINT64_MAX;
    float shape = 0.0f;
    float sub = 0.0f;
    float width1 = 0.5f;
    float width2 = 0.5f;
    float sync = 0.0f;
    float detune = 0.0f;
    /// Reset events: frame and the time within the block it is given (normally frame << 8 of its block).
    std::vector<std::uint64_t> resetFrames;
    std::int32_t outportCode = 1;
    std::uint32_t seed = 1;
};

/// A processor built as an atom builds it, with the shared generator seeded first.
inline std::unique_ptr<engine::Processor> makeOscillator(const engine::ProcessorPortLayout& layout,
                                                         std::uint32_t seed)
{
    platform::srand(seed);
    return std::unique_ptr<engine::Processor>(
        engine::ProcessorCreatorSingleton<SurgeClassicOscillatorAtomProcessor>::instance().create(layout));
}

inline engine::ProcessorPortLayout oscillatorLayout(std::int32_t outportCode = 1)
{
    return {0, {0, 0, 0, 0, 0, 0, 0, 25, 8}, {outportCode}};
}

/// The interleaved output of frames, in the outport's channel count.
inline std::vector<float> renderOscillator(const OscillatorSettings& settings, std::uint64_t frames)
{
    using Processor = SurgeClassicOscillatorAtomProcessor;
    engine::tests::ProcessorHarness harness({settings.sampleRate, settings.blockFrames, 0});
    const std::unique_ptr<engine::Processor> processor =
        makeOscillator(oscillatorLayout(settings.outportCode), settings.seed);
    std::vector<float> pitch(frames, settings.pitch);
    if (settings.pitchEnd == settings.pitchEnd && frames > 1) {
        for (std::uint64_t i = 0; i < frames; ++i) {
            pitch[i] = settings.pitch + (settings.pitchEnd - settings.pitch) * static_cast<float>(i) /
                                            static_cast<float>(frames - 1);
        }
    }
    for (std::uint64_t i = settings.nanPitchFrom; i < frames; ++i) {
        pitch[i] = __builtin_nanf("");
    }
    processor->connectInport(Processor::PITCH_INPORT, &harness.addAudioSource(1, pitch));
    const float controls[] = {settings.shape, settings.width1, settings.width2, settings.sub, settings.sync,
                              settings.detune};
    for (std::uint32_t k = 0; k < 6; ++k) {
        processor->connectInport(Processor::SHAPE_INPORT + k, &harness.addConstantSource({controls[k]}));
    }
    if (settings.voices) {
        engine::EventOutport& voices = harness.addEventSource(25);
        if (*settings.voices != EMPTY_STREAM) {
            harness.addEvent(voices, 0, engine::IntEvent{0, *settings.voices});
        }
        processor->connectInport(Processor::VOICE_COUNT_INPORT, &voices);
    }
    engine::EventOutport& resets = harness.addEventSource(8);
    for (const std::uint64_t frame : settings.resetFrames) {
        harness.addEvent(resets, frame, engine::Event{0});
    }
    processor->connectInport(Processor::RESET_INPORT, &resets);
    processor->refreshProcessFunc();
    const std::uint32_t channels = engine::channelCountOfCode(settings.outportCode);
    const engine::tests::Recording& output = harness.record(*processor->getOutport(0), channels);
    harness.run(*processor, frames);
    return output.samples;
}

} // namespace kst::common_atoms::tests
