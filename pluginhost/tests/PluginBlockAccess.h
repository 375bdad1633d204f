// pluginhost/tests/PluginBlockAccess.h — for tests that run a plug-in instance's blocks: a zeroed plug-in audio
// area of plain memory installed for the process, and helpers that fill the block of the bound audio context
// (transport, input events, parameter changes), run it and read the events that came out.
#pragma once

#include "base/core/Object.h"
#include "pluginhost/PluginAudioArea.h"
#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginRecords.h"

#include <cstring>
#include <vector>

namespace pluginhost::test {

class PluginBlockAccess {
protected:
    explicit PluginBlockAccess(std::int32_t blocks)
    {
        static std::vector<std::uint8_t> area;
        area.assign(static_cast<std::size_t>(blocks) * PluginAudioBlock::SIZE, 0);
        setPluginAudioArea(area.data(), blocks);
    }

    /// One block; the block's input events and parameter changes are used up.
    std::int32_t process(std::int32_t frames, bool inputActive = true, bool realtime = true)
    {
        const std::int32_t result = mContext->process(frames, inputActive, realtime);
        *mContext->getNoteInputCount() = 0;
        *mContext->getParameterChangeCount() = 0;
        return result;
    }

    PluginTransportInfo& transport() { return *mContext->getTransportInfo(); }

    void addMidi(std::int16_t offset, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
    {
        PluginMidiEvent event{};
        event.kind = PluginMidiEvent::MIDI_MESSAGE;
        event.sampleOffset = offset;
        event.data[0] = status;
        event.data[1] = data1;
        event.data[2] = data2;
        addEvent(event);
    }
    void addSysex(std::int16_t offset, std::uint8_t byteCount)
    {
        PluginMidiEvent event{};
        event.kind = PluginMidiEvent::SYSTEM_EXCLUSIVE;
        event.sampleOffset = offset;
        event.data[0] = 0xF0;
        event.byteCount = byteCount;
        addEvent(event);
    }
    void addEvent(const PluginMidiEvent& event)
    {
        std::int32_t& count = *mContext->getNoteInputCount();
        std::memcpy(static_cast<void*>(mContext->getNoteInputEvents() + count), &event, sizeof event);
        ++count;
    }
    void addChange(std::uint16_t index, float value, std::uint16_t offsetAndFlag)
    {
        std::int32_t& count = *mContext->getParameterChangeCount();
        mContext->getParameterChanges()[count++] = PluginParameterChange{value, index, offsetAndFlag};
    }

    /// The outgoing events of the last block.
    std::vector<PluginMidiEvent> outgoing() const
    {
        std::vector<PluginMidiEvent> events;
        if (mContext->getNoteOutputCount() == nullptr) {
            return events;
        }
        for (std::int32_t i = 0; i < *mContext->getNoteOutputCount(); ++i) {
            PluginMidiEvent event;
            std::memcpy(&event, mContext->getNoteOutputEvents() + i, sizeof event);
            events.push_back(event);
        }
        return events;
    }
    void clearOutgoing()
    {
        if (mContext->getNoteOutputCount() != nullptr) {
            *mContext->getNoteOutputCount() = 0;
        }
    }
    /// outgoing, then clearOutgoing.
    std::vector<PluginMidiEvent> takeOutgoing()
    {
        std::vector<PluginMidiEvent> events = outgoing();
        clearOutgoing();
        return events;
    }

    /// Stops the bound context's processing and closes the instance, when there is one; forgets the context.
    template <typename Instance>
    void stopRunning(base::core::SmartPtr<Instance>& running)
    {
        if (running) {
            mContext->stopProcessing();
            running->close();
        }
        mContext = nullptr;
    }

    PluginAudioContext* mContext = nullptr;
};

} // namespace pluginhost::test
