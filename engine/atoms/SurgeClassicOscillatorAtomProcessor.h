// engine/atoms/SurgeClassicOscillatorAtomProcessor.h — one voice of the classic oscillator atom: its inports drive
// an osc_super (SuperOscillator.h) that renders its unison voices into a stereo outport.
//
// Inports: 0 pitch (semitones, read at the start of every chunk of at most 32 frames), 1 shape, 2 width 1, 3 width
// 2, 4 sub-oscillator mix, 5 hard-sync offset (semitones), 6 unison detune (semitones, the block's last sample)
// as audio; 7 the unison voice count (IntEvent value stream, 1 to 16, one voice while unconnected); 8 reset
// events, each restarting every voice at phase 0 at its frame. Outport 0 audio of the block size at the
// processor's rate, left and right in its first two channels (mono: the left only).
//
// Built on the document thread, where it takes a random generator of its own from the process-wide one, so that
// the phases it draws later depend neither on other threads nor on the order in which voices are processed.
// Processes on one thread at a time and never allocates, locks or calls the system there.
#pragma once

#include "engine/atoms/SuperOscillator.h"

#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace kst::common_atoms {

class SurgeClassicOscillatorAtomProcessor final
    : public engine::FixedPortsProcessor<SurgeClassicOscillatorAtomProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 9;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;
    static constexpr std::uint32_t PITCH_INPORT = 0;
    static constexpr std::uint32_t SHAPE_INPORT = 1;
    static constexpr std::uint32_t WIDTH1_INPORT = 2;
    static constexpr std::uint32_t WIDTH2_INPORT = 3;
    static constexpr std::uint32_t SUB_INPORT = 4;
    static constexpr std::uint32_t SYNC_INPORT = 5;
    static constexpr std::uint32_t DETUNE_INPORT = 6;
    static constexpr std::uint32_t VOICE_COUNT_INPORT = 7;
    static constexpr std::uint32_t RESET_INPORT = 8;
    /// Frames rendered at one pitch.
    static constexpr std::uint32_t CHUNK_FRAMES = 32;

    /// Throws std::bad_alloc, and base::core::RuntimeException for an oversampling shift out of range.
    explicit SurgeClassicOscillatorAtomProcessor(const engine::ProcessorPortLayout& layout);

    engine::Inport* getInport(std::uint32_t index) override;
    engine::Outport* getOutport(std::uint32_t index) override;
    /// The next block starts the oscillator again with random phases.
    void stop() override;
    /// Always process.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// The voice count and the resets: the oscillator plays one voice and never resets while they are
    /// unconnected, so that an atom node runs it whatever a device wires there.
    bool isInportOptional(std::uint32_t index) const override;

    const osc_super& getOscillator() const noexcept { return mOscillator; }

private:
    void process(const engine::Context* context);
    /// The sample of an audio inport at frame; silence while unconnected.
    const engine::AudioBuffer& inputBuffer(std::uint32_t inport) const noexcept;
    /// The pitch at frame; a non-finite sample gives the last finite one.
    float pitchAt(std::uint32_t frame) noexcept;
    void updateVoiceCount();

    engine::AudioInport mAudioInputs[7];
    engine::DiscreteParameterInport mVoiceCountInput;
    engine::EventInport mResetInput;
    engine::AudioOutport mOutput;
    osc_super mOscillator;
    float mLastPitch = 50.0f;
    float mLastDetune = 0.0f;
    bool mRestart = true;
};

} // namespace kst::common_atoms
