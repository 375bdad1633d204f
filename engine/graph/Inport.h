// engine/graph/Inport.h — the input side of a connection between processors. An inport points at one outport of
// another processor and reads that outport's buffer during the same block; for a direct connection it caches
// the outport's own buffer at connect time, so reading costs one load, and for a proxy it follows the proxy
// chain at every read, so a processor that re-points its proxy is followed at once. An inport owns nothing: it
// must be disconnected, or its processor destroyed, before the outport it points at. Used on the audio thread
// only: connections change between blocks, buffers are read inside process functions.
#pragma once

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"

#include "base/core/Object.h"

#include <cstdint>
#include <memory>

namespace engine {

class Inport : private base::core::NonCopyable, private base::core::NonMovable {
public:
    virtual ~Inport() = default;

    /// Connects to a non-null outport (an inport is disconnected, never connected to null). True when the
    /// buffer seen through this inport may have changed: a new outport, or the same outport with another own
    /// buffer than at the last connect.
    bool connect(const Outport* outport) noexcept;
    void disconnect() noexcept;
    bool isConnected() const noexcept { return mOutport != nullptr; }
    const Outport* getOutport() const noexcept { return mOutport; }

    /// Whether the node layer may leave this inport unconnected without asking the processor: true for audio
    /// and discrete-parameter inports, which read as silence or as an unchanged value.
    virtual bool isAudio() const noexcept = 0;

protected:
    Inport() noexcept = default;

    /// The connected outport's buffer; null when unconnected or when its chain does not resolve.
    const void* getBufferData() const noexcept
    {
        if (mBuffer != nullptr) {
            return mBuffer;
        }
        return mOutport != nullptr ? mOutport->findBuffer() : nullptr;
    }

private:
    const Outport* mOutport = nullptr;
    /// The outport's own buffer at the last connect; null for a proxy.
    const void* mBuffer = nullptr;
};

class AudioInport : public Inport {
public:
    bool isAudio() const noexcept override { return true; }
    const AudioBuffer* getBuffer() const noexcept { return static_cast<const AudioBuffer*>(getBufferData()); }
};

/// Reads buffers of 64-bit samples.
class Audio64Inport final : public AudioInport {
};

class EventInport : public Inport {
public:
    bool isAudio() const noexcept override { return false; }
    const EventBufferBase* getBuffer() const noexcept
    {
        return static_cast<const EventBufferBase*>(getBufferData());
    }
    /// The buffer as the typed buffer of the port's record type.
    template <typename T>
    const EventBuffer<T>* getEvents() const noexcept
    {
        return static_cast<const EventBuffer<T>*>(getBuffer());
    }

    /// For a value stream: the index of the event in force at time, that is the last event from index 1 on
    /// whose time is at most time, or 0 when there is none (event 0 counts whatever its time); −1 when there
    /// is no buffer or it is empty.
    std::int32_t findEventIndex(std::int32_t time) const noexcept;
};

/// Reads a discrete-parameter value stream.
class DiscreteParameterInport final : public EventInport {
public:
    bool isAudio() const noexcept override { return true; }
};

/// The inport for a port type code, or null for a code that makes no port.
std::unique_ptr<Inport> createInport(std::int32_t code);

} // namespace engine
