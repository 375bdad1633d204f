// engine/graph/Outport.h — the output side of a connection between processors. An outport owns the buffer that
// its processor fills in its process function (an audio buffer or an event buffer), or, as a proxy, owns none and
// forwards through `next` to another outport whose buffer it hands on; a processor passes data through without
// copying, or switches its output from block to block, by re-pointing `next`, and every reader follows at once.
// Outports are built with their processor and used on the audio thread only: connections change between
// blocks, buffers are written and read inside process functions, without locks.
#pragma once

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/EventBuffer.h"

#include "base/core/Object.h"

#include <cstdint>
#include <memory>

namespace engine {

class Outport : private base::core::NonCopyable, private base::core::NonMovable {
public:
    virtual ~Outport() = default;

    /// Whether readers find a buffer: walking the chain from this outport through `next`, the first outport
    /// that holds a buffer is the last of the chain. A chain with no buffer, or whose buffer holder also
    /// forwards, does not resolve.
    bool resolveBuffer() const noexcept { return findBuffer() != nullptr; }

    /// The buffer that readers use: the buffer of the chain when it resolves, else null. Inline: every inport
    /// that reads through a proxy asks in every block, and the walk is shorter than a call.
    void* findBuffer() const noexcept
    {
        for (const Outport* outport = this; outport != nullptr; outport = outport->mNext) {
            if (outport->mBuffer != nullptr) {
                return outport->mNext == nullptr ? outport->mBuffer : nullptr;
            }
        }
        return nullptr;
    }

    /// The buffer this outport owns; null for a proxy.
    void* getOwnBuffer() const noexcept { return mBuffer; }

    Outport* getNext() const noexcept { return mNext; }
    /// Not owned; it must outlive this outport's use, or be replaced first.
    void setNext(Outport* next) noexcept { mNext = next; }

protected:
    Outport() noexcept = default;

    /// The subclass owns the buffer and frees it in its destructor.
    void* mBuffer = nullptr;

private:
    Outport* mNext = nullptr;
};

/// Owns a float audio buffer, or none for 0 frames.
class AudioOutport : public Outport {
public:
    /// Silent, never written outports of 16,384 constant-zero frames, shared process-wide, for 1, 2, 4 or 8
    /// channels; any other count ends the process.
    static AudioOutport* getSilentOutport(std::uint32_t channelCount);

    AudioOutport() noexcept = default;
    /// A constant-zero buffer of frames × channels 32-bit samples; none when frames is 0. Throws std::bad_alloc.
    AudioOutport(std::uint32_t frames, std::uint32_t channels);
    ~AudioOutport() override;

    AudioBuffer* getBuffer() const noexcept { return static_cast<AudioBuffer*>(mBuffer); }
    /// Takes the buffer (from AudioBuffer::allocate, or null) and frees the old one. Inports connected to this
    /// outport see the new buffer only after their next connect.
    void setBuffer(AudioBuffer* buffer) noexcept;

protected:
    AudioOutport(std::uint32_t frames, std::uint32_t channels, std::uint16_t sampleSize);
};

/// Normally holds no buffer and forwards through `next`.
class ProxyAudioOutport final : public AudioOutport {
};

/// Owns an audio buffer of 64-bit samples, or none for 0 frames.
class Audio64Outport final : public AudioOutport {
public:
    /// Throws std::bad_alloc.
    Audio64Outport(std::uint32_t frames, std::uint32_t channels);
};

/// Owns an event buffer of its port's record type.
class EventOutport : public Outport {
public:
    /// A note outport whose buffer stays empty, shared process-wide and never written: what a module, a proxy or
    /// a nested chain without a note source hands its readers.
    static EventOutport* getEmptyNoteOutport();

    EventOutport() noexcept = default;
    explicit EventOutport(std::unique_ptr<EventBufferBase> buffer) noexcept;
    ~EventOutport() override;

    EventBufferBase* getBuffer() const noexcept { return static_cast<EventBufferBase*>(mBuffer); }
    /// The buffer as the typed buffer that the port was made with.
    template <typename T>
    EventBuffer<T>* getEvents() const noexcept
    {
        return static_cast<EventBuffer<T>*>(getBuffer());
    }
};

/// Its buffer describes a value for the whole block: event 0 holds the value in force when the block begins
/// (at CARRIED_VALUE_TIME when carried over from an earlier block), events 1 and on change it within the block.
class DiscreteParameterOutport final : public EventOutport {
public:
    using EventOutport::EventOutport;

    /// A BoolEvent stream shared process-wide that selects false: one event {time 0, false}, put there before
    /// any thread asks and never written after. What a switch reads while its real selector may not be used yet.
    static DiscreteParameterOutport* getFalseSelectorOutport() noexcept;
    /// Its true twin, one event {CARRIED_VALUE_TIME, true}: what selects a device's contents while it has no on
    /// switch whose stream could say otherwise.
    static DiscreteParameterOutport* getTrueSelectorOutport() noexcept;
    /// A BoolEvent stream shared process-wide with no event and room for four, never written: what stands for an
    /// unconnected discrete-parameter input; a reader keeps the value it had.
    static DiscreteParameterOutport* getEmptyParameterOutport() noexcept;

    /// The first step of every process function that writes the stream: keeps only the value in force at the
    /// end of the previous block, as event 0 at CARRIED_VALUE_TIME. An empty buffer stays empty.
    void beginBlock();
};

/// Normally holds no buffer and forwards through `next`.
class ProxyEventOutport final : public EventOutport {
};

/// The outport for a port type code: audio outports with a buffer of frames (none for 0 frames), event and
/// discrete-parameter outports with an event buffer for 512 records; null for a code that makes no port.
/// Throws std::bad_alloc.
std::unique_ptr<Outport> createOutport(std::int32_t code, std::uint32_t frames);

} // namespace engine
