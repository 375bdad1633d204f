// pluginhost/vst2/testplugin/Vst2TestPlugin.cpp — our VST 2 test plug-in, built against our definitions alone:
// a gain effect whose every answer comes from a behaviour table, and which logs every dispatcher call with its
// arguments and thread. Tests in the same process hand it the table through vst2TestPluginConfigure and read
// the log through vst2TestPluginLog; in a host process the table is the file that VST2_TEST_PLUGIN_BEHAVIOUR
// names and the log goes to the file VST2_TEST_PLUGIN_LOG names.
//
// The table is a text of lines "<key> <fields>", the fields of a line separated by '|':
//   id <n>, category <n>, flags <n>, inputs <n>, outputs <n>, programs <n>, currentProgram <n>, version <n>,
//   delay <n>, name <text>, vendor <text>, program <name>, canDo <text>|<answer>, rect <width>|<height>,
//   inputPin <label>|<stereo 0/1> and outputPin … (the pins of channel 0, 1, … in order; a pin with the label
//   "-" is refused), parameter <name>|<unit>|<automatable 0/1>, parameterProperties <index>|<label>|<flags>|
//   <min>|<max>|<category>, keyName <channel>|<key>|<name>, shell <id> (the shell's sub-plug-ins in order;
//   category 10 makes the effect a shell, and an entry call while the host's current id names one of them
//   makes that sub-plug-in), tail <answer to effGetTailSize>, quiet 1 (no log lines, so that a block allocates
//   nothing), call <opcode>|<index>|<value>|<opt> (a host call made from inside every block, its answer kept in
//   the block record; audioMasterProcessEvents sends the sendEvent list), sendEvent <type>|<deltaFrames>|
//   <byte 0>|<byte 1>|<byte 2> (type 0 stands for a null entry), sendCount <numEvents> (instead of the list's
//   length), threadCall <opcode>|<index>|<value>|<opt> (a host call that vst2TestPluginCallOnOwnThread makes
//   from a thread of the plug-in's own; audioMasterProcessEvents sends the sendEvent list there too),
//   chunk <index>|<text> (the bank (0) or program (1) chunk effGetChunk hands out until effSetChunk replaces it),
//   chunkSize <answer> (effGetChunk's answer in place of the chunk's length), chunkNull 1 (effGetChunk hands out
//   no address), beginLoadBank <answer>, vendorLoad <answer>|<error text> (effVendorSpecific's answer to our
//   two preset-loading calls, and the text written on refusal).
// Each program of a bank keeps its own parameter values: effSetProgram keeps the current ones with the program
// left and takes those of the program selected. Besides the dispatcher calls the log holds every parameter value
// set ("setParameter"), chunk ("setChunk", its bytes in hex), program name, bank announcement and file the host
// hands over.
// Without effFlagsCanReplacing in the flags the effect offers only the accumulating process.
//
// Build variants (TEST_PLUGIN_VARIANT): 0 both entry names, 1 only the legacy "main", 2 no entry, 3 an entry
// that makes no effect, 4 an entry whose effect has a wrong magic number.
#include "pluginhost/vst2/Vst2Interface.h"
#include "pluginhost/vst2/testplugin/Vst2TestPluginBlock.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef TEST_PLUGIN_VARIANT
#define TEST_PLUGIN_VARIANT 0
#endif

#define TEST_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace vst2;

struct Pin {
    std::string label;
    bool stereo = false;
};

struct ParameterProperties {
    std::string label;
    VstInt32 flags = 0;
    VstInt32 minimum = 0;
    VstInt32 maximum = 0;
    std::string category;
};

struct Parameter {
    std::string name;
    std::string unit;
    bool automatable = true;
    bool hasProperties = false;
    ParameterProperties properties;
    float value = 1.0f;
};

struct HostCall {
    VstInt32 opcode = 0;
    VstInt32 index = 0;
    VstIntPtr value = 0;
    float opt = 0.0f;
};

struct SentEvent {
    VstInt32 type = kVstMidiType;
    VstInt32 deltaFrames = 0;
    unsigned char bytes[3] = {};
};

struct Behaviour {
    VstInt32 id = 0x54737431;
    VstInt32 category = kPlugCategEffect;
    VstInt32 flags = effFlagsCanReplacing;
    VstInt32 inputs = 2;
    VstInt32 outputs = 2;
    VstInt32 programs = 0;
    VstInt32 currentProgram = 0;
    VstInt32 version = 1;
    VstInt32 delay = 0;
    std::string name = "Test Gain";
    std::string vendor = "Test Vendor";
    std::vector<std::string> programNames;
    std::map<std::string, VstIntPtr> canDo;
    bool hasRect = false;
    VstInt16 width = 0;
    VstInt16 height = 0;
    std::vector<Pin> inputPins;
    std::vector<Pin> outputPins;
    std::vector<Parameter> parameters;
    std::map<std::pair<int, int>, std::string> keyNames;
    std::vector<VstInt32> shellIds;
    VstIntPtr tail = 0;
    bool quiet = false;
    std::vector<HostCall> calls;
    std::vector<HostCall> threadCalls;
    std::vector<SentEvent> sentEvents;
    bool hasSendCount = false;
    VstInt32 sendCount = 0;
    std::map<VstInt32, std::string> chunks;
    bool hasChunkSize = false;
    VstIntPtr chunkSize = 0;
    bool chunkNull = false;
    VstIntPtr beginLoadBank = 0;
    VstIntPtr vendorLoad = 1;
    std::string vendorError;
};

std::mutex lock;
Behaviour behaviour;
bool configured = false;
std::string logText;
std::atomic<int> liveEffects{0};
// effBeginSetProgram calls not yet ended by effEndSetProgram, over all effects.
std::atomic<int> openProgramChanges{0};
bool quiet = false;
// The block being recorded and the last one recorded; the audio thread's, read by tests between blocks.
vst2test::Vst2TestPluginBlock recording;
vst2test::Vst2TestPluginBlock lastBlock;

std::vector<std::string> fields(const std::string& text)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = text.find('|', start);
        result.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) {
            return result;
        }
        start = bar + 1;
    }
}

VstInt32 number(const std::vector<std::string>& values, std::size_t index)
{
    return index < values.size() ? static_cast<VstInt32>(std::strtol(values[index].c_str(), nullptr, 0)) : 0;
}

std::string text(const std::vector<std::string>& values, std::size_t index)
{
    return index < values.size() ? values[index] : std::string();
}

Behaviour parse(const std::string& table)
{
    Behaviour result;
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::vector<std::string> values = fields(space == std::string::npos ? "" : line.substr(space + 1));
        if (key == "id") {
            result.id = number(values, 0);
        } else if (key == "category") {
            result.category = number(values, 0);
        } else if (key == "flags") {
            result.flags = number(values, 0);
        } else if (key == "inputs") {
            result.inputs = number(values, 0);
        } else if (key == "outputs") {
            result.outputs = number(values, 0);
        } else if (key == "programs") {
            result.programs = number(values, 0);
        } else if (key == "currentProgram") {
            result.currentProgram = number(values, 0);
        } else if (key == "version") {
            result.version = number(values, 0);
        } else if (key == "delay") {
            result.delay = number(values, 0);
        } else if (key == "name") {
            result.name = text(values, 0);
        } else if (key == "vendor") {
            result.vendor = text(values, 0);
        } else if (key == "program") {
            result.programNames.push_back(text(values, 0));
        } else if (key == "canDo") {
            result.canDo[text(values, 0)] = number(values, 1);
        } else if (key == "rect") {
            result.hasRect = true;
            result.width = static_cast<VstInt16>(number(values, 0));
            result.height = static_cast<VstInt16>(number(values, 1));
        } else if (key == "inputPin" || key == "outputPin") {
            (key == "inputPin" ? result.inputPins : result.outputPins)
                .push_back(Pin{text(values, 0), number(values, 1) != 0});
        } else if (key == "parameter") {
            Parameter parameter;
            parameter.name = text(values, 0);
            parameter.unit = text(values, 1);
            parameter.automatable = values.size() < 3 || number(values, 2) != 0;
            result.parameters.push_back(parameter);
        } else if (key == "parameterProperties") {
            const auto index = static_cast<std::size_t>(number(values, 0));
            if (index < result.parameters.size()) {
                Parameter& parameter = result.parameters[index];
                parameter.hasProperties = true;
                parameter.properties =
                    ParameterProperties{text(values, 1), number(values, 2), number(values, 3), number(values, 4),
                                        text(values, 5)};
            }
        } else if (key == "keyName") {
            result.keyNames[{number(values, 0), number(values, 1)}] = text(values, 2);
        } else if (key == "shell") {
            result.shellIds.push_back(number(values, 0));
        } else if (key == "tail") {
            result.tail = number(values, 0);
        } else if (key == "quiet") {
            result.quiet = number(values, 0) != 0;
        } else if (key == "call") {
            result.calls.push_back(HostCall{number(values, 0), number(values, 1), number(values, 2),
                                            static_cast<float>(std::strtod(text(values, 3).c_str(), nullptr))});
        } else if (key == "threadCall") {
            result.threadCalls.push_back(HostCall{number(values, 0), number(values, 1), number(values, 2),
                                                  static_cast<float>(std::strtod(text(values, 3).c_str(), nullptr))});
        } else if (key == "sendEvent") {
            SentEvent event;
            event.type = number(values, 0);
            event.deltaFrames = number(values, 1);
            for (std::size_t i = 0; i < 3; ++i) {
                event.bytes[i] = static_cast<unsigned char>(number(values, 2 + i));
            }
            result.sentEvents.push_back(event);
        } else if (key == "sendCount") {
            result.hasSendCount = true;
            result.sendCount = number(values, 0);
        } else if (key == "chunk") {
            result.chunks[number(values, 0)] = text(values, 1);
        } else if (key == "chunkSize") {
            result.hasChunkSize = true;
            result.chunkSize = number(values, 0);
        } else if (key == "chunkNull") {
            result.chunkNull = number(values, 0) != 0;
        } else if (key == "beginLoadBank") {
            result.beginLoadBank = number(values, 0);
        } else if (key == "vendorLoad") {
            result.vendorLoad = number(values, 0);
            result.vendorError = text(values, 1);
        }
    }
    return result;
}

void log(const std::string& line)
{
    if (quiet) {
        return;
    }
    const std::string entry = line + " thread " + std::to_string(syscall(SYS_gettid)) + "\n";
    const std::lock_guard<std::mutex> guard(lock);
    logText += entry;
    if (const char* file = std::getenv("VST2_TEST_PLUGIN_LOG")) {
        std::ofstream(file, std::ios::app) << entry;
    }
}

/// The behaviour in force: what a test configured, else the file the environment names, else the defaults.
Behaviour currentBehaviour()
{
    const std::lock_guard<std::mutex> guard(lock);
    if (!configured) {
        if (const char* file = std::getenv("VST2_TEST_PLUGIN_BEHAVIOUR")) {
            std::ifstream input(file);
            std::ostringstream table;
            table << input.rdbuf();
            behaviour = parse(table.str());
        }
        configured = true;
    }
    return behaviour;
}

void copyText(char* target, const std::string& source, std::size_t room)
{
    std::strncpy(target, source.c_str(), room - 1);
    target[room - 1] = '\0';
}

std::string hex(const char* bytes, std::size_t count)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string result;
    for (std::size_t i = 0; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        result += DIGITS[byte >> 4];
        result += DIGITS[byte & 0xF];
    }
    return result;
}

/// A text on one log line: line feeds written as \n.
std::string escaped(const char* text)
{
    std::string result;
    for (; *text != '\0'; ++text) {
        result += *text == '\n' ? std::string("\\n") : std::string(1, *text);
    }
    return result;
}

/// The events of the sendEvent lines as the effect sends them, built once.
struct SentList {
    std::vector<VstMidiEvent> midi;
    std::vector<VstMidiSysexEvent> sysex;
    std::vector<char> sysexBytes;
    std::vector<char> listBytes;
};

struct TestEffect {
    AEffect effect{};
    Behaviour behaviour;
    SentList sent;
    audioMasterCallback host = nullptr;
    ERect rect{};
    /// The bank (0) and program (1) chunks.
    std::map<VstInt32, std::string> chunks;
    std::size_t nextShellId = 0;
    VstInt32 program = 0;
    /// The parameter values of each program while another one is selected.
    std::vector<std::vector<float>> programValues;
};

// The effect made last, for which vst2TestPluginCallOnOwnThread calls.
std::atomic<TestEffect*> lastEffect{nullptr};

TestEffect& of(AEffect* effect)
{
    return *static_cast<TestEffect*>(effect->object);
}

void buildSentList(TestEffect& test)
{
    const Behaviour& table = test.behaviour;
    SentList& sent = test.sent;
    sent.midi.reserve(table.sentEvents.size());
    sent.sysex.reserve(table.sentEvents.size());
    sent.sysexBytes.assign(16, '\x7F');
    std::vector<VstEvent*> pointers;
    for (const SentEvent& event : table.sentEvents) {
        if (event.type == 0) {
            pointers.push_back(nullptr);
        } else if (event.type == kVstSysExType) {
            VstMidiSysexEvent sysex{};
            sysex.type = kVstSysExType;
            sysex.byteSize = sizeof sysex;
            sysex.deltaFrames = event.deltaFrames;
            sysex.dumpBytes = static_cast<VstInt32>(sent.sysexBytes.size());
            sysex.sysexDump = sent.sysexBytes.data();
            sent.sysex.push_back(sysex);
            pointers.push_back(reinterpret_cast<VstEvent*>(&sent.sysex.back()));
        } else {
            VstMidiEvent midi{};
            midi.type = event.type;
            midi.byteSize = sizeof midi;
            midi.deltaFrames = event.deltaFrames;
            std::memcpy(midi.midiData, event.bytes, 3);
            midi.midiData[3] = 0x55;
            sent.midi.push_back(midi);
            pointers.push_back(reinterpret_cast<VstEvent*>(&sent.midi.back()));
        }
    }
    sent.listBytes.assign(offsetof(VstEvents, events) + sizeof(VstEvent*) * (pointers.size() + 2), 0);
    auto* list = reinterpret_cast<VstEvents*>(sent.listBytes.data());
    list->numEvents = table.hasSendCount ? table.sendCount : static_cast<VstInt32>(pointers.size());
    std::copy(pointers.begin(), pointers.end(), list->events);
}

/// The scripted host calls of a block, from inside it.
void callHost(TestEffect& test)
{
    const Behaviour& table = test.behaviour;
    recording.callCount = 0;
    for (const HostCall& call : table.calls) {
        void* ptr = call.opcode == audioMasterProcessEvents ? test.sent.listBytes.data() : nullptr;
        const VstIntPtr answer = test.host(&test.effect, call.opcode, call.index, call.value, ptr, call.opt);
        if (recording.callCount < vst2test::Vst2TestPluginBlock::MAX_CALLS) {
            recording.answers[recording.callCount++] = answer;
        }
        if (call.opcode == audioMasterGetTime && answer != 0) {
            recording.hasTime = true;
            recording.time = *reinterpret_cast<const VstTimeInfo*>(answer);
        }
    }
}

void recordEvents(const VstEvents* events)
{
    ++recording.eventLists;
    for (VstInt32 i = 0; i < events->numEvents; ++i) {
        if (recording.eventCount >= vst2test::Vst2TestPluginBlock::MAX_EVENTS) {
            return;
        }
        const VstEvent* event = (+events->events)[i];
        vst2test::Vst2TestPluginBlock::Event& record = recording.events[recording.eventCount++];
        record.type = event->type;
        record.deltaFrames = event->deltaFrames;
        if (event->type == kVstMidiType) {
            std::memcpy(record.bytes, reinterpret_cast<const VstMidiEvent*>(event)->midiData, 4);
        } else if (event->type == kVstSysExType) {
            const auto* sysex = reinterpret_cast<const VstMidiSysexEvent*>(event);
            record.dumpBytes = sysex->dumpBytes;
            std::memcpy(record.bytes, sysex->sysexDump, std::min<VstInt32>(sysex->dumpBytes, 4));
        }
    }
}

VstIntPtr dispatcher(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    TestEffect& test = of(effect);
    const Behaviour& table = test.behaviour;
    if (!quiet) {
        std::string line = "dispatch " + std::to_string(opcode) + " " + std::to_string(index) + " " +
                           std::to_string(value) + " " + std::to_string(opt);
        if (opcode == effCanDo && ptr != nullptr) {
            line += " ";
            line += static_cast<const char*>(ptr);
        }
        log(line);
    }
    const auto parameter = [&table](VstInt32 at) -> const Parameter* {
        return at >= 0 && static_cast<std::size_t>(at) < table.parameters.size()
                   ? &table.parameters[static_cast<std::size_t>(at)]
                   : nullptr;
    };
    switch (opcode) {
    case effProcessEvents:
        if (ptr != nullptr) {
            recordEvents(static_cast<const VstEvents*>(ptr));
        }
        return 1;
    case effGetTailSize:
        return table.tail;
    case effBeginSetProgram:
        ++openProgramChanges;
        return 0;
    case effEndSetProgram:
        --openProgramChanges;
        return 0;
    case effClose:
        {
            // Unless another effect was made since, which stays the one the thread calls are made for.
            TestEffect* expected = &test;
            lastEffect.compare_exchange_strong(expected, nullptr);
        }
        delete &test;
        --liveEffects;
        return 1;
    case effGetProgram:
        return test.program;
    case effSetProgram: {
        std::vector<Parameter>& parameters = test.behaviour.parameters;
        const auto keep = [&](VstInt32 program, bool store) {
            if (program < 0 || static_cast<std::size_t>(program) >= test.programValues.size()) {
                return;
            }
            std::vector<float>& values = test.programValues[static_cast<std::size_t>(program)];
            for (std::size_t i = 0; i < parameters.size(); ++i) {
                if (store) {
                    values[i] = parameters[i].value;
                } else {
                    parameters[i].value = values[i];
                }
            }
        };
        keep(test.program, true);
        test.program = static_cast<VstInt32>(value);
        keep(test.program, false);
        return 1;
    }
    case effSetProgramName: {
        const std::string name = ptr != nullptr ? static_cast<const char*>(ptr) : "";
        log("setProgramName " + std::to_string(test.program) + " " + name);
        if (test.program >= 0) {
            std::vector<std::string>& names = test.behaviour.programNames;
            names.resize(std::max(names.size(), static_cast<std::size_t>(test.program) + 1));
            names[static_cast<std::size_t>(test.program)] = name;
        }
        return 1;
    }
    case effGetChunk: {
        std::string& chunk = test.chunks[index];
        *static_cast<void**>(ptr) = table.chunkNull ? nullptr : chunk.data();
        return table.hasChunkSize ? table.chunkSize : static_cast<VstIntPtr>(chunk.size());
    }
    case effSetChunk:
        if (!quiet) {
            log("setChunk " + std::to_string(index) + " " + std::to_string(value) + " " +
                hex(static_cast<const char*>(ptr), static_cast<std::size_t>(value)));
        }
        test.chunks[index].assign(static_cast<const char*>(ptr), static_cast<std::size_t>(value));
        return 1;
    case effBeginLoadBank: {
        const auto* info = static_cast<const VstPatchChunkInfo*>(ptr);
        log("beginLoadBank " + std::to_string(info->version) + " " + std::to_string(info->pluginUniqueID) + " " +
            std::to_string(info->pluginVersion) + " " + std::to_string(info->numElements));
        return table.beginLoadBank;
    }
    case effVendorSpecific:
        if (index == 0x5A4B5301) {
            log("loadFile " + escaped(reinterpret_cast<const char*>(value)));
        } else if (index == 0x5A4B5302) {
            const auto* texts = reinterpret_cast<const char* const*>(value);
            log("loadFromContainer " + escaped(texts[0]) + "|" + escaped(texts[1]));
        } else {
            return 0;
        }
        if (table.vendorLoad == 0) {
            std::memcpy(ptr, table.vendorError.data(), std::min<std::size_t>(table.vendorError.size(), 128));
        }
        return table.vendorLoad;
    case effGetProgramNameIndexed:
        if (index >= 0 && static_cast<std::size_t>(index) < table.programNames.size()) {
            copyText(static_cast<char*>(ptr), table.programNames[static_cast<std::size_t>(index)], 64);
            return 1;
        }
        return 0;
    case effGetParamName:
    case effGetParamLabel:
        if (const Parameter* found = parameter(index)) {
            copyText(static_cast<char*>(ptr), opcode == effGetParamName ? found->name : found->unit, 64);
        }
        return 0;
    case effGetParamDisplay:
        if (const Parameter* found = parameter(index)) {
            char display[32];
            std::snprintf(display, sizeof display, "%.2f", static_cast<double>(found->value));
            copyText(static_cast<char*>(ptr), display, 64);
        }
        return 0;
    case effCanBeAutomated:
        return parameter(index) != nullptr && parameter(index)->automatable ? 1 : 0;
    case effGetParameterProperties: {
        const Parameter* found = parameter(index);
        if (found == nullptr || !found->hasProperties) {
            return 0;
        }
        auto* properties = static_cast<VstParameterProperties*>(ptr);
        copyText(properties->label, found->properties.label, sizeof properties->label);
        properties->flags = found->properties.flags;
        properties->minInteger = found->properties.minimum;
        properties->maxInteger = found->properties.maximum;
        copyText(properties->categoryLabel, found->properties.category, sizeof properties->categoryLabel);
        return 1;
    }
    case effGetInputProperties:
    case effGetOutputProperties: {
        const std::vector<Pin>& pins = opcode == effGetInputProperties ? table.inputPins : table.outputPins;
        // Pins are asked by their first channel.
        VstInt32 channel = 0;
        for (const Pin& pin : pins) {
            if (channel == index) {
                if (pin.label == "-") {
                    return 0;
                }
                auto* properties = static_cast<VstPinProperties*>(ptr);
                copyText(properties->label, pin.label, sizeof properties->label);
                properties->flags = kVstPinIsActive | (pin.stereo ? kVstPinIsStereo : 0);
                return 1;
            }
            channel += pin.stereo ? 2 : 1;
        }
        return 0;
    }
    case effGetPlugCategory:
        return table.category;
    case effGetEffectName:
        copyText(static_cast<char*>(ptr), table.name, kVstMaxEffectNameLen);
        return 1;
    case effGetVendorString:
        copyText(static_cast<char*>(ptr), table.vendor, kVstMaxVendorStrLen);
        return 1;
    case effGetVendorVersion:
        return table.version;
    case effGetVstVersion:
        return 2400;
    case effCanDo: {
        const auto found = ptr != nullptr ? table.canDo.find(static_cast<const char*>(ptr)) : table.canDo.end();
        return found != table.canDo.end() ? found->second : 0;
    }
    case effGetMidiKeyName: {
        auto* name = static_cast<MidiKeyName*>(ptr);
        const auto found = table.keyNames.find({index, name->thisKeyNumber});
        if (found == table.keyNames.end()) {
            return 0;
        }
        copyText(name->keyName, found->second, sizeof name->keyName);
        return 1;
    }
    case effEditGetRect:
        if (table.hasRect) {
            test.rect = ERect{0, 0, table.height, table.width};
            *static_cast<ERect**>(ptr) = &test.rect;
            return 1;
        }
        return 0;
    case effEditOpen:
        return 1;
    case effEditKeyDown:
    case effEditKeyUp:
        return 1;
    case effShellGetNextPlugin:
        if (test.nextShellId < table.shellIds.size()) {
            const VstInt32 id = table.shellIds[test.nextShellId++];
            copyText(static_cast<char*>(ptr), "Sub " + std::to_string(id), 64);
            return id;
        }
        return 0;
    default:
        return 0;
    }
}

void setParameter(AEffect* effect, VstInt32 index, float value)
{
    if (!quiet) {
        // Not from inside a quiet block: the text would allocate on the audio thread.
        log("setParameter " + std::to_string(index) + " " + std::to_string(value));
    }
    auto& parameters = of(effect).behaviour.parameters;
    if (index >= 0 && static_cast<std::size_t>(index) < parameters.size()) {
        parameters[static_cast<std::size_t>(index)].value = value;
    }
}

float getParameter(AEffect* effect, VstInt32 index)
{
    const auto& parameters = of(effect).behaviour.parameters;
    return index >= 0 && static_cast<std::size_t>(index) < parameters.size()
               ? parameters[static_cast<std::size_t>(index)].value
               : 0.0f;
}

/// The gain of the first parameter (1 without parameters) on every channel pair the effect has, the block
/// recorded.
void processBlock(AEffect* effect, float** inputs, float** outputs, VstInt32 frames, bool accumulating)
{
    TestEffect& test = of(effect);
    recording.blocks = lastBlock.blocks + 1;
    recording.frames = frames;
    recording.accumulating = accumulating;
    recording.inputPointers = 0;
    recording.outputPointers = 0;
    for (int channel = 0; channel < 128; ++channel) {
        recording.inputPointers += inputs[channel] != nullptr ? 1 : 0;
        recording.outputPointers += outputs[channel] != nullptr ? 1 : 0;
    }
    recording.firstOutputBefore = outputs[0] != nullptr && frames > 0 ? outputs[0][0] : 0.0f;
    callHost(test);
    const float gain = getParameter(effect, 0) + (test.behaviour.parameters.empty() ? 1.0f : 0.0f);
    const VstInt32 channels = std::min(effect->numInputs, effect->numOutputs);
    for (VstInt32 channel = 0; channel < channels; ++channel) {
        for (VstInt32 frame = 0; frame < frames; ++frame) {
            const float sample = inputs[channel][frame] * gain;
            outputs[channel][frame] = accumulating ? outputs[channel][frame] + sample : sample;
        }
    }
    lastBlock = recording;
    recording = vst2test::Vst2TestPluginBlock{};
}

void processReplacing(AEffect* effect, float** inputs, float** outputs, VstInt32 frames)
{
    processBlock(effect, inputs, outputs, frames, false);
}

void processAccumulating(AEffect* effect, float** inputs, float** outputs, VstInt32 frames)
{
    processBlock(effect, inputs, outputs, frames, true);
}

[[maybe_unused]] AEffect* createEffect(audioMasterCallback host)
{
    const VstIntPtr currentId = host != nullptr ? host(nullptr, audioMasterCurrentId, 0, 0, nullptr, 0.0f) : 0;
    const VstIntPtr hostVersion = host != nullptr ? host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) : 0;
    log("entry " + std::to_string(currentId) + " " + std::to_string(hostVersion));
    if (TEST_PLUGIN_VARIANT == 3) {
        return nullptr;
    }
    auto* test = new TestEffect;
    if (TEST_PLUGIN_VARIANT == 4) {
        // A host never calls an effect of a wrong magic number, so nothing would close it: it goes with the library.
        static std::vector<std::unique_ptr<TestEffect>> refused;
        const std::lock_guard<std::mutex> guard(lock);
        refused.emplace_back(test);
    } else {
        ++liveEffects;
    }
    test->behaviour = currentBehaviour();
    Behaviour& table = test->behaviour;
    if (table.category == kPlugCategShell && currentId != 0) {
        for (const VstInt32 id : table.shellIds) {
            if (id == currentId) {
                table.category = kPlugCategEffect;
                table.id = id;
                table.name = "Sub " + std::to_string(id);
                table.shellIds.clear();
                break;
            }
        }
    }
    test->host = host;
    test->program = table.currentProgram;
    test->chunks = table.chunks;
    std::vector<float> defaults;
    for (const Parameter& parameter : table.parameters) {
        defaults.push_back(parameter.value);
    }
    test->programValues.assign(static_cast<std::size_t>(std::max(table.programs, 0)), defaults);
    lastEffect = test;
    AEffect& effect = test->effect;
    effect.magic = TEST_PLUGIN_VARIANT == 4 ? 0x12345678 : kEffectMagic;
    effect.dispatcher = dispatcher;
    effect.setParameter = setParameter;
    effect.getParameter = getParameter;
    effect.processReplacing = (table.flags & effFlagsCanReplacing) != 0 ? processReplacing : nullptr;
    effect.process = processAccumulating;
    buildSentList(*test);
    effect.numPrograms = table.programs;
    effect.numParams = static_cast<VstInt32>(table.parameters.size());
    effect.numInputs = table.inputs;
    effect.numOutputs = table.outputs;
    effect.flags = table.flags;
    effect.initialDelay = table.delay;
    effect.uniqueID = table.id;
    effect.version = table.version;
    effect.object = test;
    return &effect;
}

} // namespace

TEST_PLUGIN_EXPORT void vst2TestPluginConfigure(const char* table)
{
    const std::lock_guard<std::mutex> guard(lock);
    behaviour = parse(table != nullptr ? table : "");
    configured = true;
    quiet = behaviour.quiet;
    logText.clear();
    recording = vst2test::Vst2TestPluginBlock{};
    lastBlock = vst2test::Vst2TestPluginBlock{};
}

/// Makes the threadCall calls of the effect made last from a new thread and waits for it; the answers go into
/// answers (up to room of them). The number of calls made.
TEST_PLUGIN_EXPORT int vst2TestPluginCallOnOwnThread(VstIntPtr* answers, int room)
{
    TestEffect* test = lastEffect.load();
    if (test == nullptr) {
        return 0;
    }
    int made = 0;
    std::thread([&] {
        for (const HostCall& call : test->behaviour.threadCalls) {
            void* ptr = call.opcode == audioMasterProcessEvents ? test->sent.listBytes.data() : nullptr;
            const VstIntPtr answer = test->host(&test->effect, call.opcode, call.index, call.value, ptr, call.opt);
            if (made < room) {
                answers[made] = answer;
            }
            ++made;
        }
    }).join();
    return made;
}

/// What the effect saw of its last block.
TEST_PLUGIN_EXPORT const vst2test::Vst2TestPluginBlock* vst2TestPluginLastBlock()
{
    return &lastBlock;
}

/// The log since the last configuration, valid until the next call.
TEST_PLUGIN_EXPORT const char* vst2TestPluginLog()
{
    static std::string copy;
    const std::lock_guard<std::mutex> guard(lock);
    copy = logText;
    return copy.c_str();
}

/// effBeginSetProgram calls that no effEndSetProgram has ended yet; counted even when quiet.
TEST_PLUGIN_EXPORT int vst2TestPluginOpenProgramChanges()
{
    return openProgramChanges.load();
}

/// Effects made and not yet closed.
TEST_PLUGIN_EXPORT int vst2TestPluginLiveEffects()
{
    return liveEffects.load();
}

#if TEST_PLUGIN_VARIANT == 0 || TEST_PLUGIN_VARIANT >= 3
TEST_PLUGIN_EXPORT AEffect* VSTPluginMain(audioMasterCallback host)
{
    return createEffect(host);
}
#endif

#if TEST_PLUGIN_VARIANT <= 1
// The legacy Linux entry, named "main" in the symbol table without being a program's main.
TEST_PLUGIN_EXPORT AEffect* legacyMain(audioMasterCallback host) __asm__("main");
AEffect* legacyMain(audioMasterCallback host)
{
    return createEffect(host);
}
#endif
