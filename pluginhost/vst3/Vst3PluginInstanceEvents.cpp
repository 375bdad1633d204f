// The host's input records in the forms a VST 3 plug-in takes them: notes, poly pressure, system exclusive data
// and note expressions as events; MIDI controllers, channel pressure and pitch bend as changes of the parameters
// the plug-in maps them to, which the plug-in's editor is then shown too. Runs on the audio thread inside the
// process call; the maps it reads are built with the parameter list before processing starts.
#include "pluginhost/vst3/Vst3PluginInstance.h"

#include "pluginhost/PluginParameterInfo.h"
#include "pluginhost/PluginRecords.h"
#include "pluginhost/ProcessorToEditorParamUpdateQueue.h"
#include "pluginhost/vst3/Vst3EventList.h"
#include "pluginhost/vst3/Vst3ParameterChanges.h"

#include <algorithm>
#include <cstring>

namespace pluginhost {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

/// The engine's expression types in the records.
enum ExpressionType : std::uint8_t { VOLUME = 0, PAN = 1, TUNING = 2, TIMBRE = 3, PRESSURE = 4 };

/// The engine's tuning expression is in semitones; the plug-in's spans ten octaves up and down around 0.5.
constexpr float TUNING_SCALE = 0.004166667f;

template <typename Value>
Value read(const PluginMidiEvent& record, std::size_t offset) noexcept
{
    Value value;
    std::memcpy(&value, record.data + offset, sizeof value);
    return value;
}

std::int32_t noteId(std::int32_t channel, std::int32_t key) noexcept
{
    return channel * 256 + key;
}

} // namespace

double Vst3PluginInstance::volumeExpressionValue(float value) const noexcept
{
    if (!mVolumeExpression.known) {
        return std::min(value * value * value * 0.25f, 1.0f);
    }
    const VolumeExpression& range = mVolumeExpression;
    const double v = value;
    if (v > 1.0) {
        return range.defaultValue + (range.maximum - range.defaultValue) * (v - 1.0);
    }
    if (v < 1.0) {
        return range.minimum + (range.defaultValue - range.minimum) * v;
    }
    return range.defaultValue;
}

void Vst3PluginInstance::addInputPoint(ParamID id, std::int32_t sampleOffset, double value)
{
    int32 queueIndex = 0;
    IParamValueQueue* queue = mInputParameterChanges->addParameterData(id, queueIndex);
    if (!queue) {
        return;
    }
    // A full queue drops the point, as the plug-in gets at most 16 per parameter and block.
    int32 pointIndex = 0;
    queue->addPoint(sampleOffset, value, pointIndex);
    const auto index = mParameterIndexMap.find(id);
    if (index != mParameterIndexMap.end() && mEditorQueue) {
        mEditorQueue->set(index->second, value);
    }
}

void Vst3PluginInstance::convertInputEvent(const PluginMidiEvent& record, Vst3EventList& events)
{
    Event event{};
    event.busIndex = 0;
    event.sampleOffset = static_cast<std::uint16_t>(record.sampleOffset);
    event.ppqPosition = record.beatTime;
    event.flags = 0;
    if (record.kind == PluginMidiEvent::MIDI_MESSAGE) {
        const std::uint8_t status = record.data[0];
        const std::uint8_t first = record.data[1];
        const std::uint8_t second = record.data[2];
        const auto channel = static_cast<std::int16_t>(status & 0x0F);
        switch (status & 0xF0) {
        case 0x80:
            event.type = Event::kNoteOffEvent;
            event.noteOff = {channel, first, second / 127.0f, noteId(channel, first), 0.0f};
            break;
        case 0x90:
            // A velocity of 0 stays a note-on: the plug-in may tell the two apart.
            event.type = Event::kNoteOnEvent;
            event.noteOn = {channel, first, 0.0f, second / 127.0f, -1, noteId(channel, first)};
            break;
        case 0xA0:
            event.type = Event::kPolyPressureEvent;
            event.polyPressure = {channel, first, second / 127.0f, noteId(channel, first)};
            break;
        case 0xB0: {
            const auto entry = mControllerMap.find((static_cast<std::uint32_t>(channel) << 8) | (first & 0x7Fu));
            if (entry != mControllerMap.end()) {
                addInputPoint(entry->second, event.sampleOffset, (second & 0x7F) / 127.0);
            }
            return;
        }
        case 0xC0:
            changeProgramFromAudioThread(first & 0x7F, event.sampleOffset);
            return;
        case 0xD0: {
            const auto entry = mChannelPressureMap.find(static_cast<std::uint32_t>(channel));
            if (entry != mChannelPressureMap.end()) {
                addInputPoint(entry->second, event.sampleOffset, (first & 0x7F) / 127.0);
            }
            return;
        }
        case 0xE0: {
            const auto entry = mPitchBendMap.find(static_cast<std::uint32_t>(channel));
            if (entry != mPitchBendMap.end()) {
                const auto bend = static_cast<float>(((second & 0x7F) << 7) | (first & 0x7F));
                addInputPoint(entry->second, event.sampleOffset, static_cast<double>(bend / 16383.0f));
            }
            return;
        }
        default:
            return;
        }
    } else if (record.kind == PluginMidiEvent::SYSTEM_EXCLUSIVE) {
        event.type = Event::kDataEvent;
        // The count comes with the record: the plug-in reads no further than the record's own bytes.
        event.data.size = std::min<uint32>(record.byteCount, sizeof record.data);
        event.data.type = DataEvent::kMidiSysEx;
        event.data.bytes = record.data;
    } else if (record.kind == PluginMidiEvent::NOTE_EXPRESSION) {
        const auto channel = read<std::uint16_t>(record, PluginMidiEvent::NOTE_CHANNEL);
        const auto key = read<std::uint16_t>(record, PluginMidiEvent::NOTE_KEY);
        const auto value = read<float>(record, PluginMidiEvent::NOTE_VALUE);
        const std::int32_t id = noteId(channel, key);
        event.type = Event::kNoteExpressionValueEvent;
        switch (record.data[PluginMidiEvent::EXPRESSION_TYPE]) {
        case VOLUME:
            event.noteExpressionValue = {kVolumeTypeID, id, volumeExpressionValue(value)};
            break;
        case PAN:
            event.noteExpressionValue = {kPanTypeID, id, value * 0.5 + 0.5};
            break;
        case TUNING:
            event.noteExpressionValue = {kTuningTypeID, id, static_cast<double>(value * TUNING_SCALE) + 0.5};
            break;
        case TIMBRE:
            event.noteExpressionValue = {kBrightnessTypeID, id, value};
            break;
        case PRESSURE:
            event.type = Event::kPolyPressureEvent;
            event.polyPressure = {static_cast<int16>(channel), static_cast<int16>(key), value, id};
            break;
        default:
            return;
        }
    } else {
        return;
    }
    events.addEvent(event);
}

} // namespace pluginhost
