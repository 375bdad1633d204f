#include "engine/graph/Outport.h"

#include "engine/graph/EventRecords.h"
#include "engine/graph/PortTypeCode.h"

#include "base/core/Assert.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace engine {

namespace {

constexpr std::uint32_t SILENT_FRAMES = 16384;
// The audio thread never grows a buffer, so an outport gets its whole room when it is made: far above the events a
// real block carries (a dense MIDI stream brings a few dozen), and what goes beyond it is dropped and counted.
constexpr std::uint16_t EVENT_CAPACITY = 512;

/// Made with its one event before any audio thread runs, and never written after: every thread reads it alike.
struct ConstantSelector {
    ConstantSelector(std::int32_t time, std::uint8_t value) { port.getEvents<BoolEvent>()->add(BoolEvent{time, value}); }

    DiscreteParameterOutport port{createEventBuffer(BOOL_EVENT_PORT_CODE, 1)};
};

constexpr std::uint16_t EMPTY_PARAMETER_CAPACITY = 4;

std::unique_ptr<EventBufferBase> eventBufferFor(std::int32_t code)
{
    return createEventBuffer(code, EVENT_CAPACITY);
}

EventOutport emptyNotes(eventBufferFor(NOTE_PORT_CODE));

// The silent outports and the selectors are made on first use, which the engine's list of process-wide objects
// makes before main(): a reader's first block then finds them whole, and no audio thread makes one.

} // namespace

AudioOutport* AudioOutport::getSilentOutport(std::uint32_t channelCount)
{
    static AudioOutport silentMono(SILENT_FRAMES, 1);
    static AudioOutport silentStereo(SILENT_FRAMES, 2);
    static AudioOutport silentQuad(SILENT_FRAMES, 4);
    static AudioOutport silentOctal(SILENT_FRAMES, 8);
    switch (channelCount) {
    case 1: return &silentMono;
    case 2: return &silentStereo;
    case 4: return &silentQuad;
    case 8: return &silentOctal;
    default: base::core::reportAbort("Unreachable", __FILE__, __LINE__);
    }
}

AudioOutport::AudioOutport(std::uint32_t frames, std::uint32_t channels) : AudioOutport(frames, channels, 4) {}

AudioOutport::AudioOutport(std::uint32_t frames, std::uint32_t channels, std::uint16_t sampleSize)
{
    if (frames != 0) {
        mBuffer = AudioBuffer::allocate(frames, channels, sampleSize);
    }
}

AudioOutport::~AudioOutport()
{
    std::free(mBuffer);
}

void AudioOutport::setBuffer(AudioBuffer* buffer) noexcept
{
    std::free(std::exchange(mBuffer, buffer));
}

Audio64Outport::Audio64Outport(std::uint32_t frames, std::uint32_t channels) : AudioOutport(frames, channels, 8) {}

EventOutport::EventOutport(std::unique_ptr<EventBufferBase> buffer) noexcept
{
    mBuffer = buffer.release();
}

EventOutport* EventOutport::getEmptyNoteOutport()
{
    return &emptyNotes;
}

EventOutport::~EventOutport()
{
    delete getBuffer();
}

DiscreteParameterOutport* DiscreteParameterOutport::getFalseSelectorOutport() noexcept
{
    static ConstantSelector falseSelector(0, 0);
    return &falseSelector.port;
}

DiscreteParameterOutport* DiscreteParameterOutport::getTrueSelectorOutport() noexcept
{
    static ConstantSelector trueSelector(CARRIED_VALUE_TIME, 1);
    return &trueSelector.port;
}

DiscreteParameterOutport* DiscreteParameterOutport::getEmptyParameterOutport() noexcept
{
    static DiscreteParameterOutport empty{createEventBuffer(BOOL_EVENT_PORT_CODE, EMPTY_PARAMETER_CAPACITY)};
    return &empty;
}

void DiscreteParameterOutport::beginBlock()
{
    EventBufferBase* buffer = getBuffer();
    if (buffer == nullptr || buffer->getCount() == 0) {
        return;
    }
    const std::uint16_t last = buffer->getCount() - 1;
    if (last != 0) {
        std::memcpy(buffer->getRecord(0), buffer->getRecord(last), buffer->getElementSize());
        buffer->setCount(1);
    }
    buffer->setTime(0, CARRIED_VALUE_TIME);
}

std::unique_ptr<Outport> createOutport(std::int32_t code, std::uint32_t frames)
{
    switch (portKindOfCode(code)) {
    case PortKind::AUDIO: return std::make_unique<AudioOutport>(frames, channelCountOfCode(code));
    case PortKind::AUDIO64: return std::make_unique<Audio64Outport>(frames, channelCountOfCode(code));
    case PortKind::EVENT: return std::make_unique<EventOutport>(eventBufferFor(code));
    case PortKind::DISCRETE_PARAMETER: return std::make_unique<DiscreteParameterOutport>(eventBufferFor(code));
    case PortKind::NONE: break;
    }
    return nullptr;
}

} // namespace engine
