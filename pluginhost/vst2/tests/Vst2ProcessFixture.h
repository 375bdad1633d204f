// pluginhost/vst2/tests/Vst2ProcessFixture.h — a running instance of the test plug-in: opened, initialised with
// its IO state and audio context, the context bound to a block of a plug-in audio area of plain memory and
// processing started; helpers fill the block's transport, events and parameter changes and read what the
// plug-in saw of its last block.
#pragma once

#include "pluginhost/PluginAudioArea.h"
#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginRecords.h"
#include "pluginhost/vst2/testplugin/Vst2TestPluginBlock.h"
#include "pluginhost/vst2/tests/Vst2Fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace pluginhost::test {

class Vst2ProcessFixture : public Vst2Fixture {
protected:
    static constexpr std::int32_t AREA_BLOCKS = 1;

    Vst2ProcessFixture()
    {
        static std::vector<std::uint8_t> area(AREA_BLOCKS * PluginAudioBlock::SIZE);
        std::fill(area.begin(), area.end(), 0);
        setPluginAudioArea(area.data(), AREA_BLOCKS);
        mLastBlock = reinterpret_cast<const vst2test::Vst2TestPluginBlock* (*)()>(
            dlsym(mLibrary, "vst2TestPluginLastBlock"));
    }
    ~Vst2ProcessFixture() override
    {
        if (mRunning) {
            mContext->stopProcessing();
            mRunning->close();
        }
        mContext = nullptr;
        mRunning = nullptr;
    }

    /// A ready instance of the table whose audio context is bound and processing.
    Vst2PluginInstance& run(const std::string& table) { return start(instance(table)); }

    /// The created instance opened, ready, bound and processing.
    Vst2PluginInstance& start(base::core::SmartPtr<Vst2PluginInstance> made)
    {
        mRunning = std::move(made);
        mRunning->open();
        mRunning->finishInitialization(mSink.get());
        mRunning->markReady();
        mContext = mRunning->getCurrentAudioContext();
        mContext->bindToAudioThread(0);
        mContext->startProcessing();
        takeLog();
        return *mRunning;
    }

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

    const vst2test::Vst2TestPluginBlock& lastBlock() const { return *mLastBlock(); }

    base::core::SmartPtr<Vst2PluginInstance> mRunning;
    PluginAudioContext* mContext = nullptr;
    const vst2test::Vst2TestPluginBlock* (*mLastBlock)() = nullptr;
};

} // namespace pluginhost::test
