// engine/atoms/WavetableOscillatorAtomProcessor.h — one voice of the wavetable oscillator atom: a stereo oscillator
// that reads a band-limited playback table (PlaybackWavetableData), its position choosing and crossfading frames
// and its band following the phase advance of each output frame, so that high notes do not alias.
//
// Inports (every one optional): 0 position (stereo, 0 first frame … 1 last), 1 pitch (stereo, p for
// 261.62558 × 2^(10 p) Hz), 2 phase modulation (stereo, cycles), 3 ratio numerator and 4 denominator (IntEvent
// streams, 1/1 while silent), 5 transpose (mono, semitones), 6 mirror offset (BoolEvent stream), 7 frequency offset
// (mono, Hz), 8 phase reset (stereo, above 0.5 resets), 9 unison voice count (IntEvent stream, 1 while silent),
// 10 unison detune and 11 unison width (mono). A stream that holds no record keeps the value it last gave. A
// stereo inport fed one channel gives both channels its value; a mono inport fed more reads the first. Outport 0
// interleaved stereo of the block's frames, four times as many with module oversampling (inputs that hold as
// many are read per frame, the others hold each value for four frames).
//
// Built and set on the document thread; on the audio thread afterwards, where the node delivers messages and
// calls start between blocks. A table let go on the audio thread goes back to the document thread
// (RetiredProcessors) and is released there; a block allocates nothing and locks nothing.
#pragma once

#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include "platform/libc/Rand.h"

#include "base/core/Object.h"

#include <cstdint>

namespace kst::core {
class PlaybackWavetableData;
}

namespace kst::common_atoms {

/// What the atom holds when it builds a processor; the defaults are the schema's.
struct WavetableOscillatorSettings {
    bool moduleOversampling = false;
    /// 0 flat, 1 pyramid, 2 prime.
    std::int32_t unisonModel = 0;
    bool disableIndexInterpolation = false;
    /// PlaybackWavetableData::PHASE_…; kept, not read by processing.
    std::int32_t phaseMode = 1;
    bool unisonPhaseSpread = false;
};

class WavetableOscillatorAtomProcessor final : public engine::FixedPortsProcessor<WavetableOscillatorAtomProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 12;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;
    static constexpr std::uint32_t POSITION_INPORT = 0;
    static constexpr std::uint32_t PITCH_INPORT = 1;
    static constexpr std::uint32_t PHASE_MODULATION_INPORT = 2;
    static constexpr std::uint32_t NUMERATOR_INPORT = 3;
    static constexpr std::uint32_t DENOMINATOR_INPORT = 4;
    static constexpr std::uint32_t TRANSPOSE_INPORT = 5;
    static constexpr std::uint32_t MIRROR_INPORT = 6;
    static constexpr std::uint32_t OFFSET_INPORT = 7;
    static constexpr std::uint32_t RESET_INPORT = 8;
    static constexpr std::uint32_t VOICE_COUNT_INPORT = 9;
    static constexpr std::uint32_t DETUNE_INPORT = 10;
    static constexpr std::uint32_t WIDTH_INPORT = 11;

    /// One counted object: a PlaybackWavetableMessage (its table may be null), or null for none.
    static constexpr std::uint32_t TABLE_MESSAGE = 0;
    /// int32 ordinal.
    static constexpr std::uint32_t UNISON_MODEL_MESSAGE = 2;
    /// The unison model an ordinal from the document plays: flat (0), pyramid (1) or prime (2); any other value,
    /// which no layout has, plays flat.
    static constexpr std::int32_t knownUnisonModel(std::int32_t model) noexcept
    {
        return model >= 0 && model <= 2 ? model : 0;
    }
    /// bool: frames are no longer crossfaded.
    static constexpr std::uint32_t DISABLE_INDEX_INTERPOLATION_MESSAGE = 3;
    /// int32 ordinal.
    static constexpr std::uint32_t PHASE_MODE_MESSAGE = 4;
    /// bool.
    static constexpr std::uint32_t PHASE_SPREAD_MESSAGE = 5;

    static constexpr std::int32_t MAX_VOICES = 16;
    /// Output frames between two computations of the modulated path's increments.
    static constexpr std::uint32_t CONTROL_PERIOD = 32;
    static constexpr std::uint32_t OVERSAMPLING = 4;
    /// The frequency of pitch 0, ratio 1/1 (middle C).
    static constexpr float MIDDLE_C = 261.62558f;

    /// With a generator of its own, taken from the shared one. Throws std::bad_alloc.
    explicit WavetableOscillatorAtomProcessor(const engine::ProcessorPortLayout& layout);
    /// With the given generator, so that a test can replay its draws.
    WavetableOscillatorAtomProcessor(const engine::ProcessorPortLayout& layout, platform::RandomState random);
    ~WavetableOscillatorAtomProcessor() override;

    /// The atom's settings and its table. Document thread, before the node installs the processor.
    void setSettings(const WavetableOscillatorSettings& settings, core::PlaybackWavetableData* table) noexcept;

    engine::Inport* getInport(std::uint32_t index) override;
    engine::Outport* getOutport(std::uint32_t index) override;
    bool isInportOptional(std::uint32_t index) const override;
    /// The messages above; other ids and malformed messages are ignored.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// Draws the 16 phases again; one voice starts with both channels in phase.
    void start() override;
    /// process with a table; none without one, the outport then a constant 0.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    /// One sample of copy 0: frame by position (0 … 1, clamped; NaN counts as 0), band by level, at phase.
    static float readWavetableSample(const core::PlaybackWavetableData& table, bool interpolate, float level,
                                     float position, float phase) noexcept;
    /// The level of a phase advance of delta cycles per frame: min(levels − 1, max(0, log2(4 N delta) − 0.5)),
    /// the last for a NaN.
    static float levelOf(float delta, std::int32_t cycleSize, std::int32_t levels) noexcept;

    const core::PlaybackWavetableData* getTable() const noexcept { return mTable.get(); }
    float getPhase(std::int32_t voice) const noexcept { return mPhase[voice]; }
    std::int32_t getLayoutVoiceCount() const noexcept { return mLayoutVoiceCount; }
    const WavetableOscillatorSettings& getSettings() const noexcept { return mSettings; }
    std::int32_t getLayoutModel() const noexcept { return mLayoutModel; }
    float getVoicePan(std::int32_t voice) const noexcept { return mVoicePan[voice]; }
    float getVoiceDetune(std::int32_t voice) const noexcept { return mVoiceDetune[voice]; }
    /// 0 left, 1 right.
    float getVoiceGain(std::int32_t voice, std::int32_t channel) const noexcept { return mVoiceGains[voice][channel]; }

    /// The pans, gains and detune factors of count (1 … 16) voices of the unison model (0 flat, 1 pyramid,
    /// 2 prime); a count below 1 only records itself. Another model is a programming error and aborts.
    void updateUnisonLayout(std::int32_t model, std::int32_t voiceCount) noexcept;

private:
    struct Block;

    void process(const engine::Context* context);
    /// Both channels' increments in cycles per output frame at input frame i; a non-finite result keeps the last.
    void computeIncrements(const Block& block, std::uint32_t frame) noexcept;
    void processUnisonFixedPitch(const Block& block, std::uint32_t frames, std::int32_t voiceCount) noexcept;
    void processUnisonModulated(const Block& block, std::uint32_t frames, std::int32_t voiceCount) noexcept;
    void runUnison(const Block& block, std::uint32_t frames, std::int32_t voiceCount, bool modulated) noexcept;
    void readEvents() noexcept;
    void drawPhases() noexcept;

    WavetableOscillatorSettings mSettings;
    base::core::SmartPtr<core::PlaybackWavetableData> mTable;
    float mPhase[MAX_VOICES] = {};
    float mPreviousPhase[MAX_VOICES] = {};
    std::int32_t mLayoutModel = 0;
    std::int32_t mLayoutVoiceCount = -1;
    float mVoiceGains[MAX_VOICES][2] = {};
    float mVoiceDetune[MAX_VOICES] = {};
    float mVoicePan[MAX_VOICES] = {};
    float mUnisonIncrement[MAX_VOICES] = {};

    engine::AudioInport mAudioInputs[INPORT_COUNT];
    engine::DiscreteParameterInport mNumeratorInput;
    engine::DiscreteParameterInport mDenominatorInput;
    engine::DiscreteParameterInport mMirrorInput;
    engine::DiscreteParameterInport mVoiceCountInput;
    engine::AudioOutport mOutput;
    platform::RandomState mRandom;
    std::uint32_t mBaseFrames;
    float mIncrement[2] = {};
    std::int32_t mNumerator = 1;
    std::int32_t mDenominator = 1;
    bool mMirror = false;
    std::int32_t mVoiceCount = 1;
};

} // namespace kst::common_atoms
