// engine/atoms/PolyphonicNoteVoiceProcessor.h — the one processor of the polyphonic note-voice atom: the note
// voice expander configured from the atom, fed the glide time of the atom's glide value node, and host of its
// own voices, whose states it keeps in the voice table of the device's root module. Per block it publishes the
// number of voices in use into the atom's shared-memory slot.
//
// Built on the document thread with the atom's settings; the settings messages (VoiceMessage) arrive on the
// audio thread between blocks and apply from the next one. Audio thread once installed; never allocates but for
// the growth of the expander's event buffers.
#pragma once

#include "engine/processors/NoteVoiceExpanderProcessor.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <cstdint>

namespace kst::core {
class RootGenericModuleNode;
}

namespace kst::common_atoms {

class PolyphonicNoteVoiceNode;

/// The atom's ten settings, as the document gives them.
struct PolyphonicNoteVoiceSettings {
    std::int32_t voiceStacking = 1;
    std::int32_t requestedVoices = 1;
    std::int32_t softVoiceLimit = 1;
    bool alternatingVoices = false;
    bool retriggerOnNoteOn = true;
    bool retriggerAlways = true;
    std::int32_t voicePriority = 1;
    bool legatoGlide = false;
    bool stealSameKey = true;
    std::int32_t stealFadeTime = 10;
};

class PolyphonicNoteVoiceProcessor final : public engine::NoteVoiceExpanderProcessor,
                                           private engine::NoteVoiceHost {
public:
    /// The settings messages, each one value (the retrigger mode as its ordinal 0 never, 1 on note-on,
    /// 2 always; the mono mode as whether the voices alternate).
    enum VoiceMessage : std::uint32_t {
        VOICE_STACKING = 0,
        REQUESTED_VOICES = 1,
        SOFT_VOICE_LIMIT = 2,
        ALTERNATING_VOICES = 3,
        RETRIGGER_MODE = 4,
        VOICE_PRIORITY = 5,
        LEGATO_GLIDE = 6,
        STEAL_SAME_KEY = 7,
        STEAL_FADE_TIME = 8,
    };
    /// The shortest glide, in seconds: at it (or below) the voices do not glide.
    static constexpr float MIN_GLIDE_SECONDS = 0.001f;

    /// The expander over one outport per (row, voice); the default settings until setSettings. Throws
    /// std::bad_alloc, base::core::RuntimeException for a shift out of range.
    PolyphonicNoteVoiceProcessor(const engine::ProcessorPortLayout& layout, const engine::VoiceDescription& voice);

    /// Takes all ten settings at once. Document thread, before the processor is installed.
    void setSettings(const PolyphonicNoteVoiceSettings& settings) noexcept;
    const PolyphonicNoteVoiceSettings& getSettings() const noexcept { return mSettings; }
    /// The node that installed the processor (null for none): it gives the glide time, the slot and the
    /// voice table.
    void setNode(PolyphonicNoteVoiceNode* node) noexcept { mNode = node; }
    PolyphonicNoteVoiceNode* getNode() const noexcept { return mNode; }
    /// One requested voice with the voices not alternating: a single voice per stack layer.
    bool isTrueMono() const noexcept { return mSettings.requestedVoices == 1 && !mSettings.alternatingVoices; }
    /// The glide increment per frame of the last block.
    float getGlideIncrement() const noexcept { return mGlideIncrement; }
    bool isGlideOff() const noexcept { return mGlideOff; }

    /// The settings messages above; other ids, and a message without its value, are ignored.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void process(const engine::Context* context);

private:
    void voiceStarted(std::uint32_t voice) override;
    // The expander's view of the device's voice table. Without a table every voice counts as in use, never as
    // playing or fading, and marking one does nothing.
    VoiceState getVoiceState(std::uint32_t voice) const override;
    void setVoiceState(std::uint32_t voice, VoiceState state) override;
    void setVoiceStopPosition(std::uint32_t voice, std::int32_t position) override;

    void applySettings() noexcept;
    /// Asks the device to wake while in true mono, when a node is linked.
    void wakeInTrueMono() const;
    /// The voice table's module, looked up once per block.
    core::RootGenericModuleNode* mModule = nullptr;
    PolyphonicNoteVoiceNode* mNode = nullptr;
    PolyphonicNoteVoiceSettings mSettings;
    float mGlideIncrement = 0.0f;
    bool mGlideOff = true;
};

} // namespace kst::common_atoms
