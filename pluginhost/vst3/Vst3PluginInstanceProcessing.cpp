// The audio block of a VST 3 instance: the host's block state into ProcessData (parameter changes, events,
// transport, presentation latency), the process call, and the plug-in's events and parameter changes back into
// the host's records, checked on the way; then whether the plug-in may sleep. Runs on the audio thread that the
// audio context binds; what the plug-in got wrong is kept in preallocated slots and reported by the next idle.
#include "pluginhost/vst3/Vst3PluginInstance.h"

#include "pluginhost/MessageFields.h"
#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginParameterInfo.h"
#include "pluginhost/PluginRecords.h"
#include "pluginhost/ProcessorToEditorParamUpdateQueue.h"
#include "pluginhost/vst3/Vst3EventList.h"
#include "pluginhost/vst3/Vst3NativeAudioContext.h"
#include "pluginhost/vst3/Vst3ParameterChanges.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace pluginhost {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The transport flags of the host's records.
constexpr std::int32_t PLAYING = 1 << 0;
// The host's bit positions differ from those of ProcessContext (cycle is bit 4 here and bit 2
// there, recording bit 5 against bit 3), so fillProcessContext translates flag by flag; the word
// cannot be copied over.
constexpr std::int32_t CYCLE_ACTIVE = 1 << 4;
constexpr std::int32_t RECORDING = 1 << 5;
// The two track states have no bit in ProcessContext; runBlock hands them to the block state
// extension instead.
constexpr std::int32_t SECOND_TRACK_STATE = 1 << 7;
constexpr std::int32_t FIRST_TRACK_STATE = 1 << 8;

// The starting point of the state word: fillProcessContext adds the playing, recording and cycle
// bits and takes the tempo or time signature bit away again when the transport has no usable
// value.
constexpr uint32 ALWAYS_VALID = ProcessContext::kProjectTimeMusicValid | ProcessContext::kTempoValid |
                                ProcessContext::kBarPositionValid | ProcessContext::kTimeSigValid;
// Replaces a transport tempo below 1. kTempoValid is cleared with it, so a plug-in that checks the
// flag does not take this for the project's tempo.
constexpr double FALLBACK_TEMPO = 110.0;
constexpr uint32 INFINITE_TAIL = std::numeric_limits<uint32>::max();

/// The kinds of output-event reports, in the order of their slots.
enum OutputReport { NOTE_ON_PITCH, NOTE_OFF_PITCH, PRESSURE_PITCH, NOTE_ON_VELOCITY, NOTE_OFF_VELOCITY, PRESSURE };

// The kinds fall into two runs with the same event order, so one name table serves both: a pitch
// kind indexes it directly, the others after subtracting NOTE_ON_VELOCITY, as PRESSURE does with 5
// - 3 = 2. Only the pitch text speaks of a dropped event, because writeOutputEvents still passes
// on an event whose velocity or pressure is out of range.
base::core::String outputReportText(int kind, double value)
{
    static const char* const events[] = {"note on", "note off", "poly pressure"};
    base::core::StringBuilder text;
    text.append("the plugin produced an output ");
    if (kind <= PRESSURE_PITCH) {
        text.append(events[kind]);
        text.append(" event with an invalid pitch: ");
        text.append(base::core::String::valueOf(static_cast<std::int32_t>(value)));
        text.append(", the pitch must be between 0 and 127, droping event");
    } else {
        const bool pressure = kind == PRESSURE;
        text.append(events[kind - NOTE_ON_VELOCITY]);
        text.append(pressure ? " event with an invalid pressure: " : " event with an invalid velocity: ");
        appendDecimal(text, value);
        text.append(pressure ? ", the pressure must be between 0 and 1" : ", the velocity must be between 0 and 1");
    }
    return text.toString();
}

/// The host's value of a velocity or pressure: values above 1 read as MIDI's 0..127, NaN and negatives as 0.
float hostValue(float value) noexcept
{
    // Exactly 1 stays full scale. Above it, 64 gives 64 / 127, about 0.504, and 200 is capped at
    // 1.
    if (value > 1.0f) {
        return std::min(1.0f, value / 127.0f);
    }
    // NaN fails this comparison as it failed the one above, which is how it ends up as 0.
    return value > 0.0f ? value : 0.0f;
}

// The width written is that of the argument's type, so a caller must pass the very type the record
// holds at the offset: std::uint16_t for channel and key, float for the value. Copying bytes asks
// for no alignment; keeping offset plus size within the record's data is up to the caller.
template <typename Value>
void write(PluginMidiEvent& record, std::size_t offset, Value value) noexcept
{
    std::memcpy(record.data + offset, &value, sizeof value);
}

} // namespace

// The native context is given the instance's own two parameter change lists, the ones
// addHostParameterChanges fills and runBlock empties. Without an audio context the answer is null,
// which process treats as no bound block.
base::core::SmartPtr<PluginNativeAudioContext> Vst3PluginInstance::createNativeAudioContext(PluginIOState& ioState)
{
    PluginAudioContext* context = ioState.getAudioContext().get();
    if (context == nullptr) {
        return nullptr;
    }
    return new Vst3NativeAudioContext(ioState, *context, *mInputParameterChanges, *mOutputParameterChanges);
}

// Answers 1 or 2 while the plug-in has to stay awake and 0 when it may sleep. The plug-in runs
// only if a block is bound, the instance is processing and the processor takes 32-bit floats, but
// silenceResult is asked either way, so silence is also counted over blocks the plug-in did not
// see.
std::int32_t Vst3PluginInstance::process(std::int32_t numSamples, bool inputActive, bool realtime)
{
    PluginAudioContext* context = getCurrentAudioContext();
    // Only this instance makes the native contexts of its audio contexts.
    auto* native = context != nullptr ? static_cast<Vst3NativeAudioContext*>(context->getNativeContext().get())
                                      : nullptr;
    if (context != nullptr) {
        // The plug-in never gets more frames than the block's buffers hold.
        numSamples = std::clamp(numSamples, 0, std::max(context->getBlockSize(), 0));
    } else {
        numSamples = std::max(numSamples, 0);
    }
    // Without a bound block there are no buffers to hand the plug-in.
    const bool bound = native != nullptr && context->getTransportInfo() != nullptr;
    // This test is what lets runBlock use the transport and the processor without null checks;
    // mProcessor has to come before the call made through it.
    if (bound && getProcessingState() == PROCESSING && mProcessor &&
        mProcessor->canProcessSampleSize(kSample32) == kResultOk) {
        runBlock(*context, *native, numSamples, inputActive, realtime);
    }
    return silenceResult(numSamples, inputActive, native);
}

// Everything the plug-in reads is prepared first, then comes the process call, then its output is
// collected, and the lists are emptied last. Needs a context with a transport and a processor,
// both checked by process.
void Vst3PluginInstance::runBlock(PluginAudioContext& context, Vst3NativeAudioContext& native,
                                  std::int32_t numSamples, bool inputActive, bool realtime)
{
    const PluginTransportInfo& transport = *context.getTransportInfo();
    // VST 3 allows a new setup only while processing is off, hence the false and true around
    // setupProcessing. It happens on a change of mode alone, not per block.
    if (realtime != mRealtime) {
        mRealtime = realtime;
        mProcessor->setProcessing(false);
        ProcessSetup setup{};
        setup.processMode = realtime ? kRealtime : kOffline;
        setup.symbolicSampleSize = kSample32;
        PluginHost* host = getHost();
        // The largest block to expect, not the length of the current one, since the setup stays in
        // force for the blocks that follow.
        setup.maxSamplesPerBlock = host != nullptr ? host->getBlockSize() : 0;
        setup.sampleRate = host != nullptr ? static_cast<double>(host->getSampleRate()) : 0.0;
        mProcessor->setupProcessing(setup);
        mProcessor->setProcessing(true);
    }
    if (mBlockStateExtension) {
        // A negative value means no request, so 0 is a real one. When both are present the first
        // wins and the second is not sent in this block.
        if (transport.firstRequestValue >= 0) {
            mBlockStateExtension->setBlockRequest(true, transport.firstRequestValue);
        } else if (transport.secondRequestValue >= 0) {
            mBlockStateExtension->setBlockRequest(false, transport.secondRequestValue);
        }
        // The extension hears of a track state only when it differs from the one last sent, which
        // mExtensionStates keeps: slot 0 for the first, slot 1 for the second.
        const bool first = (transport.flags & FIRST_TRACK_STATE) != 0;
        if (first != mExtensionStates[0]) {
            mExtensionStates[0] = first;
            mBlockStateExtension->setFirstTrackState(first);
        }
        const bool second = (transport.flags & SECOND_TRACK_STATE) != 0;
        if (second != mExtensionStates[1]) {
            mExtensionStates[1] = second;
            mBlockStateExtension->setSecondTrackState(second);
        }
    }

    // A negative number means that no program is waiting. The change is made before the host's
    // parameter changes are added, so that those come after it.
    const std::int32_t program = takePendingProgram();
    if (program >= 0) {
        changeProgramFromAudioThread(program, 0);
    }
    addHostParameterChanges(context);

    ProcessData& data = native.getProcessData();
    data.processMode = realtime ? kRealtime : kOffline;
    data.numSamples = numSamples;
    PluginNativeAudioContext::BusBuffers* inputs = native.getInputBusBuffers();
    for (int32 bus = 0; bus < native.getInputBusCount(); ++bus) {
        // silenceFlags has one bit per channel and so room for 64.
        const int32 channels = std::clamp(inputs[bus].channelCount, 0, 64);
        // Two channels give (1 << 2) - 1 = 3. A shift by 64 would be undefined, so the full mask
        // is written out for that case.
        const uint64 all = channels == 64 ? ~uint64{0} : (uint64{1} << channels) - 1;
        // inputActive speaks for the first bus only; other buses are passed as not silent, which
        // makes the plug-in read them.
        inputs[bus].silenceFlags = bus == 0 && !inputActive ? all : 0;
    }
    const PluginIOState& ioState = native.getIOState();
    Vst3EventList& inputEvents = native.getInputEvents();
    Vst3EventList& outputEvents = native.getOutputEvents();
    inputEvents.clear();
    outputEvents.clear();
    // The lists are attached only if the instance has note input or output, so a plug-in without
    // it sees null instead of an empty list.
    data.inputEvents = nullptr;
    data.outputEvents = nullptr;
    if (ioState.hasNoteInput()) {
        data.inputEvents = &inputEvents;
        const std::int32_t* count = context.getNoteInputCount();
        const PluginMidiEvent* records = context.getNoteInputEvents();
        // The count comes with the block and is limited to the records' capacity; a missing count
        // or array reads as no events.
        const std::int32_t total =
            count != nullptr && records != nullptr ? std::clamp(*count, 0, context.getNoteInputCapacity()) : 0;
        for (std::int32_t index = 0; index < total; ++index) {
            convertInputEvent(records[index], inputEvents);
        }
    }
    if (ioState.hasNoteOutput()) {
        data.outputEvents = &outputEvents;
    }
    fillProcessContext(native);
    sendPresentationLatencies(native);

    mProcessor->process(data);

    if (ioState.hasNoteOutput()) {
        writeOutputEvents(context, native, numSamples);
    }
    // Has to run before the lists are emptied below, since it reads the plug-in's changes from
    // them.
    mirrorOutputParameterChanges();
    // Published once the block's own output is in, so that the editor follows it at the next idle.
    commitMirroredValues();
    // Emptied here because nothing clears the parameter lists at the start of a block: a change
    // left behind would be applied again in the next one.
    mInputParameterChanges->clear();
    mOutputParameterChanges->clear();
    inputEvents.clear();
    outputEvents.clear();
}

// Turns the host's flat list into one queue per parameter id, with a point for each change, and
// mirrors the host's own changes to the editor. Neighbouring changes of the same parameter share
// the queue fetched for the first: ids 7, 7, 9 ask addParameterData twice, not three times.
void Vst3PluginInstance::addHostParameterChanges(PluginAudioContext& context)
{
    const std::int32_t* count = context.getParameterChangeCount();
    const PluginParameterChange* changes = context.getParameterChanges();
    if (count == nullptr || changes == nullptr) {
        return;
    }
    const std::int32_t total = std::clamp(*count, 0, context.getParameterChangeCapacity());
    IParamValueQueue* queue = nullptr;
    ParamID queueId = 0;
    for (std::int32_t position = 0; position < total; ++position) {
        const PluginParameterChange& change = changes[position];
        const std::uint16_t index = change.pluginParameterIndex;
        // The index comes with the block: one past the plug-in's parameters has no id.
        if (index >= mParameterIds.size()) {
            continue;
        }
        const ParamID id = mParameterIds[index];
        // A null queue is asked for again at the next change, even for the same id.
        if (queue == nullptr || id != queueId) {
            int32 queueIndex = 0;
            queue = mInputParameterChanges->addParameterData(id, queueIndex);
            queueId = id;
        }
        if (queue != nullptr) {
            int32 pointIndex = 0;
            // The field carries the sample offset and flags together; without the mask a flag
            // would be read as part of the position.
            queue->addPoint(change.sampleOffsetAndFlag & PluginParameterChange::SAMPLE_OFFSET_MASK,
                            change.normalizedValue, pointIndex);
        }
        // A change flagged FROM_PLUGIN still goes to the processor above but is not mirrored to
        // the editor from here.
        if ((change.sampleOffsetAndFlag & PluginParameterChange::FROM_PLUGIN) == 0 && mEditorQueue &&
            findParameterByIndex(index) != nullptr) {
            mEditorQueue->set(index, change.normalizedValue);
        }
    }
}

// Rewrites the context for each block. Since the object is reused, a value that does not apply is
// overwritten with a neutral one and its flag left out, so nothing from the previous block shines
// through.
void Vst3PluginInstance::fillProcessContext(Vst3NativeAudioContext& native)
{
    const PluginTransportInfo& transport = *native.getAudioContext().getTransportInfo();
    ProcessContext& process = native.getProcessContext();
    uint32 state = ALWAYS_VALID;
    if ((transport.flags & PLAYING) != 0) {
        state |= ProcessContext::kPlaying;
    }
    if ((transport.flags & RECORDING) != 0) {
        state |= ProcessContext::kRecording;
    }
    process.tempo = transport.tempo;
    if (transport.tempo < 1.0) {
        state &= ~uint32{ProcessContext::kTempoValid};
        process.tempo = FALLBACK_TEMPO;
    }
    PluginHost* host = getHost();
    process.sampleRate = host != nullptr ? static_cast<double>(host->getSampleRate()) : transport.sampleRate;
    process.timeSigNumerator = static_cast<std::uint16_t>(transport.timeSignatureNumerator);
    process.timeSigDenominator = static_cast<std::uint16_t>(transport.timeSignatureDenominator);
    // Tested after the narrowing to 16 bits, so the zero that counts is the one the plug-in would
    // get. One zero replaces both halves: 3/0 becomes 4/4, not 3/4.
    if (process.timeSigNumerator == 0 || process.timeSigDenominator == 0) {
        process.timeSigNumerator = 4;
        process.timeSigDenominator = 4;
        state &= ~uint32{ProcessContext::kTimeSigValid};
    }
    // NaN fails both comparisons as well and also reads as 0.
    const double systemTime = transport.systemTime;
    // A value beyond int64 has no truncation; such a clock reads as 0.
    process.systemTime = systemTime > -9.2e18 && systemTime < 9.2e18 ? static_cast<int64>(systemTime) : 0;
    process.projectTimeSamples = static_cast<int64>(transport.samplePosition);
    process.projectTimeMusic = transport.positionInBeats;
    process.barPositionMusic = transport.barStartInBeats;
    if ((transport.flags & CYCLE_ACTIVE) != 0) {
        state |= ProcessContext::kCycleActive | ProcessContext::kCycleValid;
        process.cycleStartMusic = transport.loopStartInBeats;
        process.cycleEndMusic = transport.loopEndInBeats;
    } else {
        process.cycleStartMusic = 0.0;
        process.cycleEndMusic = 0.0;
    }
    process.state = state;
}

// Tells the plug-in of a latency only when it changed, once for each bus of that direction. Going
// from 0 to 256 with two output buses makes two calls, and later blocks make none until the number
// changes again.
void Vst3PluginInstance::sendPresentationLatencies(const Vst3NativeAudioContext& native)
{
    if (!mPresentationLatency) {
        return;
    }
    const PluginTransportInfo& transport = *native.getAudioContext().getTransportInfo();
    const PluginIOState& ioState = native.getIOState();
    // Both arrays are indexed by BusDirection, so the input entry must stay first: kInput is 0 and
    // kOutput is 1.
    const std::int32_t latencies[2] = {transport.alignmentDelay, transport.sampleCounts};
    const std::size_t buses[2] = {ioState.getInputBuses().size(), ioState.getOutputBuses().size()};
    for (BusDirection direction : {kInput, kOutput}) {
        if (latencies[direction] == mLastPresentationLatencies[direction]) {
            continue;
        }
        for (std::size_t bus = 0; bus < buses[direction]; ++bus) {
            mPresentationLatency->setAudioPresentationLatencySamples(direction, static_cast<int32>(bus),
                                                                     static_cast<uint32>(latencies[direction]));
        }
        mLastPresentationLatencies[direction] = latencies[direction];
    }
}

// Appends to the host's records from the current count on and raises the count for each record
// written. Events that don't fit or have no counterpart here are left out.
void Vst3PluginInstance::writeOutputEvents(PluginAudioContext& context, Vst3NativeAudioContext& native,
                                           std::int32_t numSamples)
{
    std::int32_t* count = context.getNoteOutputCount();
    PluginMidiEvent* records = context.getNoteOutputEvents();
    if (count == nullptr || records == nullptr) {
        return;
    }
    const std::int32_t capacity = context.getNoteOutputCapacity();
    // The host's records address the current block only.
    const std::int32_t lastOffset = std::max(numSamples - 1, 0);
    for (const Event& event : native.getOutputEvents().getEvents()) {
        // Once the records are full the remaining events of the block are dropped. A negative
        // count from the host ends the loop too, before it can become an index.
        if (*count < 0 || *count >= capacity) {
            return;
        }
        PluginMidiEvent record{};
        // An event at 600 in a block of 512 samples moves to 511, and a negative offset to 0.
        record.sampleOffset = static_cast<std::int16_t>(std::clamp(event.sampleOffset, 0, lastOffset));
        if (event.type == Event::kNoteOnEvent || event.type == Event::kNoteOffEvent ||
            event.type == Event::kPolyPressureEvent) {
            // The numbers follow the order of OutputReport, because the report slot is computed as
            // NOTE_ON_PITCH or NOTE_ON_VELOCITY plus this kind.
            const int kind = event.type == Event::kNoteOnEvent ? 0 : event.type == Event::kNoteOffEvent ? 1 : 2;
            const int16 channelField = kind == 0   ? event.noteOn.channel
                                       : kind == 1 ? event.noteOff.channel
                                                   : event.polyPressure.channel;
            const int16 pitchField = kind == 0 ? event.noteOn.pitch
                                     : kind == 1 ? event.noteOff.pitch
                                                 : event.polyPressure.pitch;
            // The union members are laid out differently (velocity lies at byte 8 of a note on but
            // at byte 4 of a note off), so the type has to choose the member.
            const float value = kind == 0   ? event.noteOn.velocity
                                : kind == 1 ? event.noteOff.velocity
                                            : event.polyPressure.pressure;
            // Unsigned, so that one comparison catches negatives too: -1 becomes 65535 and fails
            // the upper bound.
            const auto channel = static_cast<std::uint16_t>(channelField);
            const auto pitch = static_cast<std::uint16_t>(pitchField);
            if (channel > 15) {
                continue;
            }
            if (pitch > 127) {
                // The report takes the signed field, so a pitch of -1 is shown as -1 and not as
                // 65535.
                markOutputReport(NOTE_ON_PITCH + kind, pitchField);
                continue;
            }
            // Reported but not dropped: hostValue below brings the number into range, so a
            // velocity of 100 is written as about 0.787.
            if (value < 0.0f || value > 1.0f) {
                markOutputReport(NOTE_ON_VELOCITY + kind, value);
            }
            record.kind = kind == 0   ? PluginMidiEvent::NOTE_ON
                          : kind == 1 ? PluginMidiEvent::NOTE_OFF
                                      : PluginMidiEvent::NOTE_EXPRESSION;
            write(record, PluginMidiEvent::NOTE_CHANNEL, channel);
            write(record, PluginMidiEvent::NOTE_KEY, pitch);
            write(record, PluginMidiEvent::NOTE_VALUE, hostValue(value));
            if (kind == 2) {
                record.data[PluginMidiEvent::EXPRESSION_TYPE] = 4;
            }
        } else if (event.type == Event::kLegacyMIDICCOutEvent) {
            const LegacyMIDICCOutEvent& cc = event.midiCCOut;
            // Unlike the notes above, a channel out of range wraps instead of dropping the event:
            // 17 becomes 1.
            const auto channel = static_cast<std::uint8_t>(cc.channel & 0x0F);
            record.kind = PluginMidiEvent::MIDI_MESSAGE;
            if (cc.controlNumber <= 127) {
                // Controller 7 at 100 on channel 2 becomes the bytes B2 07 64.
                record.data[0] = static_cast<std::uint8_t>(0xB0 | channel);
                record.data[1] = cc.controlNumber;
                record.data[2] = static_cast<std::uint8_t>(cc.value & 0x7F);
            } else if (cc.controlNumber == kAfterTouch || cc.controlNumber == kPitchBend) {
                record.data[0] = static_cast<std::uint8_t>((cc.controlNumber == kAfterTouch ? 0xD0 : 0xE0) | channel);
                // MIDI sends pitch bend low seven bits first: value 0 with value2 64 is E0 00 40,
                // the centre position.
                record.data[1] = static_cast<std::uint8_t>(cc.value & 0x7F);
                record.data[2] = static_cast<std::uint8_t>(cc.value2 & 0x7F);
            } else {
                continue;
            }
        } else {
            continue;
        }
        // The record is built aside and copied whole, so an event given up halfway leaves nothing
        // in the host's array.
        std::memcpy(static_cast<void*>(records + *count), &record, sizeof record);
        ++*count;
    }
}

// Only the last point of each queue reaches the editor, which follows the parameter block by block
// and not sample by sample. A queue without points is skipped, as its last index would be -1.
void Vst3PluginInstance::mirrorOutputParameterChanges()
{
    if (!mEditorQueue) {
        return;
    }
    const int32 queues = mOutputParameterChanges->getParameterCount();
    for (int32 position = 0; position < queues; ++position) {
        IParamValueQueue* queue = mOutputParameterChanges->getParameterData(position);
        if (queue == nullptr || queue->getPointCount() <= 0) {
            continue;
        }
        int32 offset = 0;
        ParamValue value = 0.0;
        const auto index = mParameterIndexMap.find(queue->getParameterId());
        // An id the plug-in never listed has no slot in the queue.
        if (index != mParameterIndexMap.end() &&
            queue->getPoint(queue->getPointCount() - 1, offset, value) == kResultOk) {
            mEditorQueue->set(index->second, value);
        }
    }
}

// Input or an open window answers 1, as does an infinite tail; a finite tail still sounding
// answers 2, and otherwise 0 lets the plug-in sleep. With a tail of 48000, a latency of 512 and
// blocks of 512, the 94th silent block (48128) still gives 2 and the 95th (48640) gives 0.
std::int32_t Vst3PluginInstance::silenceResult(std::int32_t numSamples, bool inputActive,
                                               const Vst3NativeAudioContext* native)
{
    if (inputActive) {
        mSilentSamples = 0;
        return 1;
    }
    // Saturates: a day of silence must not wrap round to a fresh tail.
    mSilentSamples = numSamples > std::numeric_limits<std::int32_t>::max() - mSilentSamples
                         ? std::numeric_limits<std::int32_t>::max()
                         : mSilentSamples + numSamples;
    // Tested after the counting, so silence that passed while the window was open counts once it
    // is closed.
    if (getWindow() != nullptr) {
        return 1;
    }
    if (!mProcessor) {
        return 0;
    }
    const uint32 tail = mProcessor->getTailSamples();
    if (tail == INFINITE_TAIL) {
        return 1;
    }
    if (tail == 0) {
        return 0;
    }
    const std::int64_t latency = native != nullptr ? native->getIOState().getLatency() : 0;
    // Added in 64 bits, as a large tail plus the latency could wrap in 32. A finite tail beyond
    // the counter's limit of 2147483647 keeps answering 2.
    return mSilentSamples <= std::int64_t{tail} + latency ? 2 : 0;
}

// Audio thread side of the reports, without locks or allocation. The first value of a kind is kept
// until sendOutputReports collects it; later ones are ignored while its bit is set.
void Vst3PluginInstance::markOutputReport(int kind, double value) noexcept
{
    if (mOutputReported[kind].load(std::memory_order_relaxed)) {
        return;
    }
    const std::uint32_t bit = 1u << kind;
    if ((mOutputReports.load(std::memory_order_relaxed) & bit) == 0) {
        mOutputReportValues[kind].store(value, std::memory_order_relaxed);
        // The value is stored before the bit is released, and sendOutputReports acquires the bits
        // before it reads the values, so a bit that is seen has its value in place.
        mOutputReports.fetch_or(bit, std::memory_order_release);
    }
}

void Vst3PluginInstance::sendOutputReports()
{
    // Taking and clearing the bits in one step loses no report: a bit set just after it waits for
    // the next call.
    const std::uint32_t kinds = mOutputReports.exchange(0, std::memory_order_acquire);
    for (int kind = 0; kind < OUTPUT_REPORT_KINDS; ++kind) {
        if ((kinds & (1u << kind)) != 0) {
            // The same flag is tested in markOutputReport, so once it is set the audio thread
            // stops marking that kind.
            reportMisbehaving(&mOutputReported[kind],
                              outputReportText(kind, mOutputReportValues[kind].load(std::memory_order_relaxed)),
                              false);
        }
    }
}

} // namespace pluginhost
