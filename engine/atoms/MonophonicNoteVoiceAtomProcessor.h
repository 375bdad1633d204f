// engine/atoms/MonophonicNoteVoiceAtomProcessor.h — one voice's notes turned into a gate and six control signals:
// the last note-on takes over (no note stack), a note-off or expression counts only for the sounding key, and a
// choke fades the voice's gain out until the next note-on.
//
// Ports, by the atom's port order: inport 0 the voice's NoteEvents; outport 0 NoteTriggerEvents, outports 1 to 6
// one-channel audio: pitch in semitones (the key with key tracking, else 0, plus the tuning), velocity 0 to 1,
// linear gain, pan, timbre and pressure. Points that fall inside the block wait in fixed rings; a point that
// finds its ring full is dropped and counted, never written over a pending one.
//
// Built on the document thread; audio thread from then on, without locks or allocation beyond the growth of the
// trigger buffer.
#pragma once

#include "engine/processors/ParameterRamp.h"
#include "engine/graph/DynamicPortsProcessor.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace engine {
class AudioBuffer;
template <typename T>
class EventBuffer;
struct NoteTriggerEvent;
} // namespace engine

namespace kst::common_atoms {

/// The family of processors that run one voice of a device's notes.
class AbstractMonophonicVoiceAtomProcessor : public engine::DynamicPortsProcessor {
public:
    virtual bool isMonophonicVoice() const { return true; }
    /// Whether the pitch follows the key.
    virtual bool isKeytrack() const { return true; }
};

class MonophonicNoteVoiceAtomProcessor final : public AbstractMonophonicVoiceAtomProcessor {
public:
    enum Outport : std::uint32_t { TRIGGERS, PITCH, VELOCITY, GAIN, PAN, TIMBRE, PRESSURE, OUTPORT_COUNT };
    enum Expression : std::uint32_t { PITCH_RAMP, GAIN_RAMP, PAN_RAMP, TIMBRE_RAMP, PRESSURE_RAMP, EXPRESSIONS };
    enum Fade : std::int32_t { OPEN, FADING, SILENT };
    static constexpr std::uint32_t VELOCITY_POINTS = 8;
    static constexpr std::uint32_t PENDING_EVENTS = 32;
    /// Frames over which a note-on moves the velocity.
    static constexpr std::int32_t VELOCITY_FRAMES = 300;

    /// The atom's ports; key tracking on until setKeytrack. Throws std::bad_alloc, base::core::RuntimeException
    /// for a port code that makes no port.
    explicit MonophonicNoteVoiceAtomProcessor(const engine::ProcessorPortLayout& layout);

    /// Copied from the atom once, before the processor runs.
    void setKeytrack(bool keytrack) noexcept { mKeytrack = keytrack; }
    bool isKeytrack() const override { return mKeytrack; }

    /// None: a new key tracking comes with new processors.
    void handleMessage(std::uint32_t, engine::Arguments*) override {}
    /// The process function; none for ports other than the table above.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void process(const engine::Context* context);

    std::int32_t getCurrentKey() const noexcept { return mCurrentKey; }
    float getChannelPressure() const noexcept { return mChannelPressure; }
    Fade getFadeState() const noexcept { return mFade; }
    const engine::ParameterRamp& getRamp(Expression expression) const noexcept { return mRamps[expression]; }
    /// Expression and velocity points, note-ons and chokes dropped because their ring was full.
    std::uint32_t getDroppedCount() const noexcept { return mDropped; }

private:
    /// A fixed ring of pending entries; holds SIZE − 1 at most.
    template <typename T, std::uint32_t SIZE>
    struct Ring {
        T entries[SIZE] = {};
        std::uint32_t read = 0;
        std::uint32_t write = 0;

        bool isEmpty() const noexcept { return read == write; }
        /// False, with nothing stored, when full.
        bool push(const T& entry) noexcept;
        const T& front() const noexcept { return entries[read]; }
        const T& back() const noexcept { return entries[(write + SIZE - 1) % SIZE]; }
        void popFront() noexcept { read = (read + 1) % SIZE; }
        void popBack() noexcept { write = (write + SIZE - 1) % SIZE; }
        void clear() noexcept { read = write; }
    };
    struct VelocityPoint {
        std::int32_t frame = 0;
        float target = 0.0f;
        std::int32_t length = 0;
    };

    void handleEvent(const engine::NoteEvent& event);
    void noteOn(const engine::NoteEvent& event);
    void noteOff(std::int32_t time, std::int32_t key, float velocity, std::int32_t channel, std::uint8_t identifier);
    void expression(const engine::NoteEvent& event);
    void choke(const engine::NoteEvent& event);
    void addTrigger(std::int32_t time, std::uint8_t gate, std::int32_t key, float velocity, std::int32_t channel,
                    std::uint8_t identifier);
    void pushTime(Ring<std::int32_t, PENDING_EVENTS>& ring, std::int32_t time) noexcept;
    /// Queues an expression point, or drops and counts it when the ramp's ring is full.
    void schedule(engine::ParameterRamp& ramp, std::int32_t frame, float target, std::int32_t length) noexcept;

    void renderGain(const engine::Context& context);
    void applyFade(engine::AudioBuffer& gain, std::uint32_t frames) noexcept;
    void renderVelocity(engine::AudioBuffer& velocity, std::uint32_t frames) noexcept;
    void takeVelocityPoint() noexcept;

    engine::EventBuffer<engine::NoteTriggerEvent>* mTriggers = nullptr;
    engine::AudioBuffer* mAudio[OUTPORT_COUNT] = {};
    bool mPortsFit = false;

    std::int32_t mCurrentKey = -1;
    std::int32_t mLastKey = 0;
    engine::ParameterRamp mRamps[EXPRESSIONS];
    float mVelocity = 0.0f;
    float mVelocityIncrement = 0.0f;
    std::int32_t mVelocityFramesLeft = 0;
    Ring<VelocityPoint, VELOCITY_POINTS> mVelocityPoints;
    Fade mFade = OPEN;
    float mFadeMultiplier = 0.0f;
    Ring<std::int32_t, PENDING_EVENTS> mNoteOns;
    Ring<std::int32_t, PENDING_EVENTS> mChokes;
    float mChannelPressure = 0.0f;
    bool mKeytrack = true;
    std::uint32_t mDropped = 0;
};

} // namespace kst::common_atoms
