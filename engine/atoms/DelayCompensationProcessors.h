// engine/atoms/DelayCompensationProcessors.h — the processors of the delay-compensation atoms: audio, boolean
// events and note events delayed by whole frames over the engine's fixed and event delays, always active, and
// the integer kind, which runs a process function that does nothing.
//
// Every voice has its own line or ring. The record builds them all on the document thread into one
// VoiceDelayMessages record (message 0), from which each voice's processor takes its own entry in turn on the
// audio thread without allocating; what an entry's line or ring replaces stays in the entry and leaves with the
// record. A plain message 0 would make the core allocate on the audio thread, so the processors ignore it.
#pragma once

#include "engine/atoms/DynamicPortsAtomProcessor.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorPortLayout.h"
#include "engine/processors/FixedDelayProcessor.h"
#include "engine/processors/GenericPdcDelayProcessor.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kst::common_atoms {

/// Message 0 of a delay-compensation atom: the delay in frames (int32, value 0) and one core delay message per
/// voice's processor, taken in voice order.
class VoiceDelayMessages final : public engine::Arguments {
public:
    /// Throws std::bad_alloc.
    explicit VoiceDelayMessages(std::int32_t frames) { addInt32(frames); }

    /// Document thread, before the record is sent. Throws std::bad_alloc.
    void add(std::unique_ptr<engine::Arguments> entry) { mEntries.push_back(std::move(entry)); }
    std::size_t size() const noexcept { return mEntries.size(); }
    /// The next voice's entry; null once every entry is taken. Audio thread.
    engine::Arguments* takeNext() noexcept { return mNext < mEntries.size() ? mEntries[mNext++].get() : nullptr; }

private:
    std::vector<std::unique_ptr<engine::Arguments>> mEntries;
    std::size_t mNext = 0;
};

/// Inport 0 audio, outport 0 a proxy: the input's source while the delay is 0, else the delayed signal.
class DelayCompensationProcessor final : public engine::FixedDelayProcessor {
public:
    static constexpr std::uint32_t SET_DELAY_MESSAGE = 0;

    /// Throws std::bad_alloc.
    explicit DelayCompensationProcessor(const engine::ProcessorPortLayout& layout);

    /// What voice processors of channels channels take for the delay. Off the audio thread.
    static std::unique_ptr<engine::Arguments> makeVoiceEntry(std::int32_t frames, std::uint32_t channels)
    {
        return engine::FixedDelayProcessor::makeDelayMessage(frames, channels);
    }

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
};

/// Inport 0 events of E, outport 0 a proxy: the input's source while the delay is 0, else the delayed records.
template <typename E>
class EventDelayCompensationProcessor : public engine::GenericPdcDelayProcessor<E, engine::EventOutport> {
public:
    static constexpr std::uint32_t SET_DELAY_MESSAGE = 0;

    /// Throws std::bad_alloc.
    explicit EventDelayCompensationProcessor(const engine::ProcessorPortLayout& layout);

    static std::unique_ptr<engine::Arguments> makeVoiceEntry(std::int32_t frames, std::uint32_t)
    {
        return engine::GenericPdcDelayProcessor<E, engine::EventOutport>::makeDelayMessage(frames);
    }

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
};

class BoolDelayCompensationAtomProcessor final : public EventDelayCompensationProcessor<engine::BoolEvent> {
public:
    using EventDelayCompensationProcessor::EventDelayCompensationProcessor;
};

class NoteDelayCompensationAtomProcessor final : public EventDelayCompensationProcessor<engine::NoteEvent> {
public:
    using EventDelayCompensationProcessor::EventDelayCompensationProcessor;
};

/// The atom's ports, a process function that does nothing: integer events are neither delayed nor passed on.
class IntDelayCompensationAtomProcessor final : public core::DynamicPortsAtomProcessor {
public:
    explicit IntDelayCompensationAtomProcessor(const engine::ProcessorPortLayout& layout);

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);
};

} // namespace kst::common_atoms
