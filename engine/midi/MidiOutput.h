// engine/midi/MidiOutput.h — one MIDI port's output: short messages and system-exclusive data, each with a host
// time in ns (0 = now). Made closed by an API; the provider opens, closes and deletes it and sends from its
// sender thread.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"
#include "engine/midi/MidiApi.h"

#include <cstdint>

namespace engine::MidiSystem {

class MidiOutput : private base::core::NonCopyable, private base::core::NonMovable {
public:
    virtual ~MidiOutput();

    virtual bool isOpen() const = 0;
    /// Whether the output delivers a message at its time rather than at once.
    virtual bool supportsTimestamps() const = 0;
    /// Whether the output is a queue in front of another, which opens its own port.
    virtual bool isQueue() const = 0;
    /// Opens on the port; a failure is reported to the API and leaves the output closed.
    virtual void open(const base::core::SmartPtr<ConnectedMidiPortInfo>& port) = 0;
    virtual void close() = 0;
    virtual void closeAfterError() = 0;

    /// Sends the packed message at the host time in ns, 0 meaning now.
    virtual void sendShortMessage(std::int32_t message, std::int64_t time) = 0;
    /// Sends length bytes of system-exclusive data. A queue takes the bytes over: a block of length + 1 bytes
    /// from base::core::poolAllocate, freed with that size after sending. Other outputs read them during the call.
    virtual void sendSysex(std::uint8_t* bytes, std::int32_t length, std::int64_t time) = 0;

    /// false for status 0; otherwise reports text + ": " + the status text to the API and closes after error.
    bool checkStatus(const char* text, platform::OSStatus status);

    void* getOwner() const noexcept { return mOwner; }
    MidiApi& getApi() const noexcept { return mApi; }
    const base::core::String& getName() const noexcept { return mName; }
    const base::core::SmartPtr<ConnectedMidiPortInfo>& getOpenPort() const noexcept { return mOpenPort; }
    void setOpenPort(base::core::SmartPtr<ConnectedMidiPortInfo> port) { mOpenPort = std::move(port); }

protected:
    MidiOutput(MidiApi& api, base::core::String name, void* owner);

private:
    void* const mOwner;
    MidiApi& mApi;
    const base::core::String mName;
    base::core::SmartPtr<ConnectedMidiPortInfo> mOpenPort;
};

} // namespace engine::MidiSystem
