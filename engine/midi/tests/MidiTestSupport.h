// engine/midi/tests/MidiTestSupport.h — what the MIDI tests share: the records that reached the front end's
// queue, a mapping that logs what it is offered, reading a ring out and what an action prints.
#pragma once

#include "base/core/OutputStream.h"
#include "base/core/System.h"
#include "base/core/VectorOutputStream.h"
#include "engine/midi/MidiEventProcessor.h"
#include "engine/midi/MidiEventRing.h"
#include "engine/midi/MidiProvider.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace engine::testing {

/// What a test checks of a record for the front end: kind, input id, message, the bytes of a block, time.
struct Posted {
    std::int32_t kind;
    std::int32_t inputId;
    std::int32_t message;
    std::vector<std::uint8_t> bytes;
    std::int64_t time;

    bool operator==(const Posted& other) const
    {
        return std::tie(kind, inputId, message, bytes, time) ==
               std::tie(other.kind, other.inputId, other.message, other.bytes, other.time);
    }
};

/// Empties the incoming queue, oldest first; a block must end with the 0 byte that its length leaves out.
inline std::vector<Posted> takePosted()
{
    std::vector<Posted> posted;
    std::unique_ptr<IncomingMidiEvent> event;
    while (MidiProvider::takeIncomingMidiEvent(event)) {
        std::vector<std::uint8_t> bytes;
        if (event->data != nullptr) {
            bytes.assign(event->data, event->data + event->length);
            if (event->data[event->length] != 0) {
                bytes.push_back(0xEE);
            }
        }
        posted.push_back({event->kind, event->inputId, event->message, std::move(bytes), event->time});
    }
    return posted;
}

inline Posted shortMessage(std::int32_t inputId, std::int32_t message, std::int64_t time)
{
    return {IncomingMidiEvent::SHORT_MESSAGE, inputId, message, {}, time};
}

/// Appends "<name>:<taken>" to the log for each message it is offered, and consumes them when told to.
class LoggingMapping final : public MidiEventProcessor {
public:
    LoggingMapping(std::string name, bool consumes, bool seesTaken, std::vector<std::string>& log)
        : mName(std::move(name)), mConsumes(consumes), mSeesTaken(seesTaken), mLog(log)
    {
    }

    bool processMidiEvent(const midi::MidiEvent& event, bool taken, std::int64_t) override
    {
        mLog.push_back(mName + (taken ? ":taken" : ":free"));
        mLastMessage = event.message;
        return mConsumes;
    }
    bool shouldApplyEvenIfUsedAsNoteInput() const override { return mSeesTaken; }

    std::int32_t lastMessage() const { return mLastMessage; }

private:
    const std::string mName;
    const bool mConsumes;
    const bool mSeesTaken;
    std::vector<std::string>& mLog;
    std::int32_t mLastMessage = -1;
};

/// What the action prints on the process output stream.
inline std::string captureOutput(const std::function<void()>& action)
{
    ::testing::internal::CaptureStdout();
    action();
    base::core::System::getOutputStream()->flush();
    return ::testing::internal::GetCapturedStdout();
}

/// A wake-up of the provider whose reports nobody reads: the sender's commands, then a pass, which lists the
/// APIs' ports anew. A test that adds or removes a dummy port or opens an input outside the provider's thread ends
/// with one, so that the next test's provider does not report what it did.
inline void discardProviderPass()
{
    captureOutput([] {
        MidiProvider::performSenderCommands();
        std::vector<std::uint8_t> bytes;
        base::core::VectorOutputStream out(bytes, &base::core::TextEncoding::UTF8, base::core::EndianMode::LITTLE);
        MidiProvider::writeProviderPass(out);
    });
}

/// Everything unread in the ring, oldest first.
template <typename Event, std::int32_t SIZE>
std::vector<Event> readAll(MidiEventRing<Event, SIZE>& ring)
{
    std::vector<Event> events;
    for (Event event; ring.tryRead(event);) {
        events.push_back(event);
    }
    return events;
}

} // namespace engine::testing
