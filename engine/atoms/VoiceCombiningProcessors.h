// engine/atoms/VoiceCombiningProcessors.h — the two processors that gather a polyphonic device's voices into one
// audio outport. Both read the device's voice table through the node that runs them (the table's owner is the
// device's root module); without a table every voice counts as free.
//
// The combiner mixes the voices in use and fades out the ones that fade (state 3) or whose gate closed, from the
// frame the table's fade start names, over the fade-out time; a voice whose fade ends is freed in the table,
// which tells the module's components and lets the note-voice atom take it again. A voice that starts in a block
// is heard from the frame its gate opens, not before. The sum adds the voices in use at full level.
//
// Voice audio is read from inport v, the combiner's gate from inport V + v, as the kind of that inport (an audio
// gate is open beyond ±2^−23, an event gate while its newest record holds a non-zero value). Voice audio whose
// channels differ from the outport's (the module converts them) counts as silence. Built on the document thread
// with all their room; the audio thread runs them without locks or allocation and changes the voice table only
// from inside the device's processing order, after every voice it reads has run.
#pragma once

#include "engine/processors/PolyphonicProcessors.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace engine {
class AudioBuffer;
class AudioOutport;
} // namespace engine

namespace kst::core {
class ComponentNode;
class RootGenericModuleNode;
} // namespace kst::core

namespace kst::common_atoms {

/// What the two processors share: the link to their node and the mixing of one voice into the output.
class VoiceCombiningProcessor : public engine::PolyphonicReducerProcessor {
public:
    /// The node that runs the processor, whose voice table it reads; null for none. Set on the document thread
    /// or between blocks.
    void setNode(const core::ComponentNode* node) noexcept { mNode = node; }
    const core::ComponentNode* getNode() const noexcept { return mNode; }

protected:
    VoiceCombiningProcessor(const engine::ProcessorPortLayout& layout, const engine::VoiceDescription& voice);

    struct FreeBuffer {
        void operator()(engine::AudioBuffer* buffer) const noexcept { std::free(buffer); }
    };
    using BufferPointer = std::unique_ptr<engine::AudioBuffer, FreeBuffer>;

    /// Whether buffer holds frames float frames: a constant, or room enough.
    static bool holdsFrames(const engine::AudioBuffer& buffer, std::uint32_t frames) noexcept;
    /// The float audio of voice v at the output's channel count holding frames; null for none.
    const engine::AudioBuffer* voiceAudio(std::uint32_t voice, std::uint32_t frames) const noexcept;
    /// Mixes source, scaled frame by frame by ramp when it is given, into the output: copied when it is the
    /// block's first voice (a constant stays constant), else added.
    void mix(const engine::AudioBuffer& source, const engine::AudioBuffer* ramp, std::uint32_t frames) noexcept;
    /// Begins a block of mixing; the output is the constant 0 at its end when nothing was mixed.
    void beginMix() noexcept { mMixed = false; }
    void endMix() noexcept;
    /// The output buffer; null when outport 0 is no float audio outport.
    engine::AudioBuffer* output() const noexcept { return mOutput; }
    std::uint32_t getFrameCapacity() const noexcept { return mFrameCapacity; }

private:
    const core::ComponentNode* mNode = nullptr;
    engine::AudioBuffer* mOutput = nullptr;
    /// The products of faded voices added to an output that is not stereo, which has no fused kernel.
    BufferPointer mScratch;
    std::uint32_t mFrameCapacity = 0;
    bool mMixed = false;
};

class AudioVoiceCombinerProcessor final : public VoiceCombiningProcessor {
public:
    /// One int32: the fade-out time in milliseconds, any value.
    static constexpr std::uint32_t FADE_OUT_TIME_MESSAGE = 1;
    static constexpr std::int32_t MIN_FADE_MILLISECONDS = 1;
    static constexpr std::int32_t MAX_FADE_MILLISECONDS = 1000;
    /// The largest gate magnitude that still counts as closed: 2^−23.
    static constexpr float GATE_THRESHOLD = 1.1920929e-7f;

    /// Voice audio at inports 0 to V − 1, gates at V to 2V − 1, one fade level per voice of the atom's voices
    /// (at least one). Throws std::bad_alloc, base::core::RuntimeException for a shift out of range.
    AudioVoiceCombinerProcessor(const engine::ProcessorPortLayout& layout, const engine::VoiceDescription& voice);

    /// Copied from the atom before the processor is installed; the gate is read as its inport's kind.
    void setGateIsAudio(bool gateIsAudio) noexcept { mGateIsAudio = gateIsAudio; }
    bool isGateAudio() const noexcept { return mGateIsAudio; }
    void setFadeOutTime(std::int32_t milliseconds) noexcept { mFadeOutTime = milliseconds; }
    std::int32_t getFadeOutTime() const noexcept { return mFadeOutTime; }
    /// The level at which voice's fade stands at the end of the last block; 0 beyond the voices.
    float getFadeLevel(std::uint32_t voice) const noexcept;
    /// The per-frame change of a fade over milliseconds (clamped to 1 to 1000) at sampleRate.
    static float fadeDecrement(std::int32_t milliseconds, double sampleRate) noexcept;

    /// FADE_OUT_TIME_MESSAGE; every other id, and a message without its int32, is ignored.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// The process function; none without a float audio outport.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void process(const engine::Context* context);

private:
    struct Gate {
        /// Open for the block: an audio gate anywhere in it, an event gate at its newest record.
        bool open;
        /// The block's first frame at which the gate is open; the block's frames when it is closed.
        std::uint32_t from;
    };
    Gate readGate(std::uint32_t voice, std::uint32_t frames) const noexcept;
    /// The ramp 0 before frame from and 1 from there on.
    const engine::AudioBuffer* stepRamp(std::uint32_t from, std::uint32_t frames) noexcept;
    void fadeVoice(core::RootGenericModuleNode& module, std::uint32_t voice, const engine::AudioBuffer* audio,
                   float decrement, std::uint32_t frames) noexcept;

    std::vector<float> mFadeLevels;
    /// Per voice, 1 while it was in use when the last block ended.
    std::vector<std::uint8_t> mSounding;
    /// One channel of per-frame gains of the voice that fades.
    BufferPointer mRamp;
    std::int32_t mFadeOutTime = 10;
    bool mGateIsAudio = false;
};

class AudioVoiceSumProcessor final : public VoiceCombiningProcessor {
public:
    /// Voice audio at inports 0 to V − 1. Throws std::bad_alloc, base::core::RuntimeException for a shift out of
    /// range.
    AudioVoiceSumProcessor(const engine::ProcessorPortLayout& layout, const engine::VoiceDescription& voice);

    /// The process function; none without a float audio outport.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void process(const engine::Context* context);
};

} // namespace kst::common_atoms
