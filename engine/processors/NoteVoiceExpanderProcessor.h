// engine/processors/NoteVoiceExpanderProcessor.h — spreads one stream of note events over the voices of a
// polyphonic device. Every played note starts one input voice per unison copy; each input voice sounds on at
// most one output voice (one of the device's voices) at a time. A new note takes a free voice, or steals by
// the voice limit (a released note still sounding first, then the oldest); the monophonic mode keeps one voice
// per unison copy, retriggers or glides, and returns to the highest key still held when a note ends. Per block
// processVoices feeds the block's events in and renders every voice's gates, note events, pitch with glide,
// velocity, note expressions and unison outputs.
//
// Per-voice outport kinds (the layout's outport codes, in this order): 0 gates (NoteTriggerEvent), 1 pitch,
// 2 velocity, 3 expression 1 cubed, 4 to 6 expressions 2 to 4 (6 with channel pressure), 7 pitch minus key
// (audio, 1 channel), 8 note events (NoteEvent), 9 unison index (IntEvent value stream), 10 unison spread
// (audio). Inport 0 carries the notes.
//
// The class is abstract: its subclass stores the settings from the document, links the voice host (the node that
// runs the device's voices and keeps a state per voice) and calls processVoices once per block. Everything runs
// on the audio thread; nothing allocates after construction except the growth of event buffers.
#pragma once

#include "engine/processors/ParameterRamp.h"
#include "engine/processors/PolyphonicProcessors.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/NoteEvent.h"

#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

namespace engine {

class AudioBuffer;
class DiscreteParameterOutport;
template <typename T>
class EventBuffer;
struct OutputVoice;

/// One sounding or held copy of a played note.
struct InputVoice {
    static constexpr std::uint32_t EXPRESSIONS = 5;

    NoteEvent noteOn;
    /// Not owned; null while the note waits for a voice (a held note in the monophonic mode).
    OutputVoice* outputVoice = nullptr;
    bool active = false;
    /// Below the unison count; −1 while free.
    std::int32_t unisonIndex = -1;
    /// One per note-expression event type 2 to 6.
    ParameterRamp expressions[EXPRESSIONS];
};

/// One of the device's voices.
struct OutputVoice {
    /// Not owned; null when no note is attached (the voice may still sound its release).
    InputVoice* inputVoice = nullptr;
    std::uint32_t index = 0;
    /// The key of the last gate-on sent on this voice.
    std::uint32_t key = 60;
    std::uint32_t channel = 0;
    /// The sequence number of the note that last took the voice.
    std::int32_t noteId = 0;
    float pitch = 60.0f;
    float targetPitch = 60.0f;
    /// |targetPitch − pitch| when the glide began.
    float pitchDistance = 0.0f;
    float velocity = 0.0f;
    float targetVelocity = 0.0f;
    float velocityDistance = 0.0f;
    /// Expression 0 (the pitch expression) kept when the input voice detaches.
    float releasedExpression = 0.0f;
    bool inUse = false;
};

/// The node that runs the device's voices, as the expander sees it. Audio thread only.
class NoteVoiceHost {
public:
    enum VoiceState : std::uint8_t { FREE = 0, ACTIVE = 1, STOPPING = 3 };

    virtual ~NoteVoiceHost() = default;
    /// voice is below the expander's voice count.
    virtual VoiceState getVoiceState(std::uint32_t voice) const = 0;
    virtual void setVoiceState(std::uint32_t voice, VoiceState state) = 0;
    /// Where the voice's stop takes effect, as the host reads it (minus the frame of the stopping event).
    virtual void setVoiceStopPosition(std::uint32_t voice, std::int32_t position) = 0;
};

/// The settings of the note voice atom; voiceMode 1 is monophonic, any other polyphonic.
struct NoteVoiceSettings {
    bool freshVoicePerNote = false;
    bool retrigger = true;
    bool retriggerOnRelease = true;
    bool glideLegatoOnly = false;
    bool sameKeyStops = true;
    std::int32_t unisonCount = 1;
    std::int32_t voiceMode = 1;
    std::int32_t voiceLimit = 1;
};

class NoteVoiceExpanderProcessor : public PolyphonicExpanderProcessor {
public:
    enum Kind : std::uint32_t {
        GATE_KIND,
        PITCH_KIND,
        VELOCITY_KIND,
        EXPRESSION1_KIND,
        EXPRESSION2_KIND,
        EXPRESSION3_KIND,
        EXPRESSION4_KIND,
        PITCH_MINUS_KEY_KIND,
        NOTE_KIND,
        UNISON_INDEX_KIND,
        UNISON_SPREAD_KIND,
        KIND_COUNT
    };
    static constexpr std::uint32_t INPUT_VOICES = 128;

    ~NoteVoiceExpanderProcessor() override;

    /// Takes the settings as the document gives them: the unison count is clamped to 1 to the voice count and
    /// a voice limit below 1 counts as 1, so every unison copy finds a voice and a note always sounds.
    void setSettings(const NoteVoiceSettings& settings) noexcept;
    const NoteVoiceSettings& getSettings() const noexcept { return mSettings; }
    /// Set before each block: true while the glide time is at its minimum.
    void setGlideOff(bool glideOff) noexcept { mGlideOff = glideOff; }
    /// Not owned; null outside a voice host. It must outlive its use here, or be replaced first.
    void setVoiceHost(NoteVoiceHost* host) noexcept { mHost = host; }

    /// Handles the block's note events and renders every voice; glideStep is the fraction of a glide done per
    /// frame. Answers the number of output voices that have a note or are still in use. Nothing happens when the
    /// layout did not give the ports above.
    std::uint32_t processVoices(const Context* context, float glideStep);
    /// One incoming note event.
    void handleEvent(const NoteEvent& event);

    const OutputVoice& getOutputVoice(std::uint32_t index) const noexcept { return *mOutputVoices[index]; }
    const std::vector<InputVoice*>& getActiveInputs() const noexcept { return mActiveInputs; }
    float getChannelPressure() const noexcept { return mChannelPressure; }

protected:
    /// Throws std::bad_alloc, base::core::RuntimeException for a shift out of range.
    NoteVoiceExpanderProcessor(const ProcessorPortLayout& layout, std::uint32_t voiceCount);

    /// A voice was handed a note; the subclass marks it active in its host.
    virtual void voiceStarted(std::uint32_t voice);

private:
    struct VoicePorts;
    /// The glide start of one note-on or release, taken once.
    struct GlideStart {
        float pitch = 0.0f;
        bool captured = false;
    };

    OutputVoice* chooseOutputVoice(std::int32_t time, const InputVoice& input, bool& legato, bool isRelease);
    OutputVoice* chooseMonophonic(std::int32_t time, std::int32_t unisonIndex, bool& legato, bool isRelease);
    OutputVoice* choosePolyphonic(std::int32_t time, const InputVoice& input, bool& legato);
    OutputVoice* steal();
    OutputVoice* freeOrNext();
    void releaseNote(const NoteEvent& noteOff);
    void noteOn(const NoteEvent& event);
    void noteOff(const NoteEvent& event);
    void expression(const NoteEvent& event);
    void wrappedMidi(const NoteEvent& event);
    void choke(const NoteEvent& event);
    void handleGroup(const EventBuffer<NoteEvent>& events, std::uint32_t first, std::uint32_t end);
    void takeNote(OutputVoice& voice, InputVoice& input, float glideStart, bool glide, bool keepVelocity);

    void closeVoice(OutputVoice& voice, std::int32_t time);
    void detach(OutputVoice& voice) noexcept;
    void addGate(const OutputVoice& voice, const NoteTriggerEvent& gate);
    void addNote(const OutputVoice& voice, const NoteEvent& note);
    bool isMonophonic() const noexcept { return mSettings.voiceMode == 1; }
    bool hostStateIs(std::uint32_t voice, NoteVoiceHost::VoiceState state) const noexcept;
    float spread(std::int32_t unisonIndex) const noexcept;

    void renderRestingVoice(std::uint32_t index, const Context& context);
    void renderVoice(OutputVoice& voice, const Context& context, float glideStep);
    void renderReleasedVoice(OutputVoice& voice, const Context& context, float glideStep);
    void setUnisonIndex(std::uint32_t voice, std::int32_t unisonIndex);
    /// Pitch, pitch minus key and velocity in one pass while no expression point falls due in the block and the
    /// pitch moves; false, with nothing written, otherwise.
    static bool renderSteadyPitch(OutputVoice& voice, ParameterRamp& expression, const VoicePorts& ports,
                                  std::uint32_t frames, float glideStep) noexcept;
    static void glidePitch(OutputVoice& voice, AudioBuffer& pitch, std::uint32_t frames, float glideStep) noexcept;
    static void glideVelocity(OutputVoice& voice, AudioBuffer& velocity, std::uint32_t frames,
                              float glideStep) noexcept;

    static std::uint32_t noteBit(std::int32_t channel, std::int32_t key) noexcept
    {
        return static_cast<std::uint32_t>(channel & 15) * 128u + static_cast<std::uint32_t>(key);
    }

    bool mGlideOff = false;
    OutputVoice* mLastAssigned = nullptr;
    /// The key of the previous note for glides; −1 for none.
    float mLastPitch = -1.0f;
    std::unique_ptr<InputVoice[]> mInputVoices;
    /// In the order the notes started; room for every input voice, so it never grows.
    std::vector<InputVoice*> mActiveInputs;
    std::vector<std::unique_ptr<OutputVoice>> mOutputVoices;
    std::vector<VoicePorts> mPorts;
    NoteVoiceSettings mSettings;
    bool mSustainPedal[16] = {};
    std::int32_t mNextNoteId = 0;
    std::bitset<16 * 128> mSustainedNotes;
    std::bitset<16 * 128> mHeldNotes;
    float mChannelPressure = 0.0f;
    NoteVoiceHost* mHost = nullptr;
    bool mPortsValid = false;
};

} // namespace engine
