// pluginhost/vst3/testplugin/TestPlugin.cpp — our own VST 3 module, built against our definitions, that drives
// the host's VST 3 paths end to end. Its factory offers an audio-module class with a separate controller class;
// a behaviour table configures it (in process through vst3TestPluginConfigure, in a host process from the file
// that VST3_TEST_PLUGIN_BEHAVIOUR names, read by ModuleEntry), and it logs each call with its arguments and the
// calling thread (vst3TestPluginLog in process, and appended to the file that VST3_TEST_PLUGIN_LOG names).
// The process call and the controller's message and state handlers use every method of the host's event list,
// parameter changes, attribute list, message and stream, so those run through their tables of virtual methods.
// The entry functions, which differ between the variants, are in TestPluginEntry.cpp. Depends on nothing of ours
// but the interface headers, as a plug-in built elsewhere.
#include "pluginhost/vst3/testplugin/TestPlugin.h"

#include "pluginhost/vst3/Vst3Controller.h"
#include "pluginhost/vst3/Vst3Extensions.h"
#include "pluginhost/vst3/Vst3View.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr InterfaceId PROCESSOR_CLASS = inlineUid(0x5A454C4B, 0x6F564133, 0x54657374, 0x50726F63);
constexpr InterfaceId CONTROLLER_CLASS = inlineUid(0x5A454C4B, 0x6F564133, 0x54657374, 0x43746C72);
constexpr InterfaceId SECOND_PROCESSOR_CLASS = inlineUid(0x5A454C4B, 0x6F564133, 0x54657374, 0x50726F32);

// The behaviour table and the call log, shared by every object of the module.
struct State {
    std::mutex mutex;
    std::map<std::string, std::string> behaviours;
    std::vector<std::string> log;
    std::string logText;
};

State& state()
{
    static State shared;
    return shared;
}

void configure(const std::string& table)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().behaviours.clear();
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) {
            state().behaviours[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
}

std::string behaviour(const char* name, const char* fallback)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    const auto entry = state().behaviours.find(name);
    return entry == state().behaviours.end() ? fallback : entry->second;
}

/// The result the table scripts for a call ("fail <call>=<code>"), else `normal`.
tresult scripted(const std::string& call, tresult normal)
{
    const std::string code = behaviour(("fail " + call).c_str(), "");
    return code.empty() ? normal : static_cast<tresult>(std::stol(code));
}

bool enabled(const char* name)
{
    return behaviour(name, "0") == "1";
}

/// The numbers of a blank-separated list in the table.
std::vector<int32> numbers(const char* name, const char* fallback)
{
    std::istringstream list(behaviour(name, fallback));
    std::vector<int32> values;
    for (long value = 0; list >> value;) {
        values.push_back(static_cast<int32>(value));
    }
    return values;
}

/// The points of the counted parameter that processors saw.
std::atomic<long>& countedPoints()
{
    static std::atomic<long> points{0};
    return points;
}

} // namespace

void vst3testplugin::logCall(const std::string& call)
{
    const std::string line = call + " @" + std::to_string(::gettid());
    std::lock_guard<std::mutex> lock(state().mutex);
    state().log.push_back(line);
    if (const char* path = std::getenv("VST3_TEST_PLUGIN_LOG")) {
        std::ofstream(path, std::ios::app) << line << '\n';
    }
}

void vst3testplugin::readBehaviourFile()
{
    if (const char* path = std::getenv("VST3_TEST_PLUGIN_BEHAVIOUR")) {
        std::ifstream file(path);
        std::ostringstream table;
        table << file.rdbuf();
        configure(table.str());
    }
}

namespace {

using vst3testplugin::logCall;

std::string text(const TChar* units)
{
    std::string narrow;
    for (; units && *units; ++units) {
        narrow += *units < 0x80 ? static_cast<char>(*units) : '?';
    }
    return narrow;
}

void copyText(const char* from, char8* to, std::size_t size)
{
    std::strncpy(to, from, size - 1);
    to[size - 1] = 0;
}

void copyText(const char* from, String128 to)
{
    std::size_t index = 0;
    for (; from[index] && index < 127; ++index) {
        to[index] = static_cast<TChar>(from[index]);
    }
    to[index] = 0;
}

/// The shared reference count and queryInterface of the plug-in's objects: FUnknown, `Inherited` (the base
/// interface of `Primary`) and `Primary` answer the primary view, each of `Others` its own view.
template <typename Self, typename Inherited, typename Primary, typename... Others>
class PluginObject : public Primary, public Others... {
public:
    tresult queryInterface(const TUID iid, void** object) override
    {
        if (!object) {
            return kInvalidArgument;
        }
        *object = nullptr;
        if (sameUid(iid, FUnknown::iid) || sameUid(iid, Inherited::iid) || sameUid(iid, Primary::iid)) {
            *object = static_cast<Primary*>(this);
        }
        ((!*object && sameUid(iid, Others::iid) ? (*object = static_cast<Others*>(this)) : nullptr), ...);
        if (!*object) {
            return kNoInterface;
        }
        addRef();
        return kResultOk;
    }
    uint32 addRef() override { return ++mCount; }
    uint32 release() override
    {
        const uint32 count = --mCount;
        if (count == 0) {
            delete static_cast<Self*>(this);
        }
        return count;
    }

protected:
    virtual ~PluginObject() = default;

private:
    std::atomic<uint32> mCount{1};
};

/// A component or controller: a plug-in base that is also a connection point, logging under Self::NAME.
template <typename Self, typename Primary, typename... Others>
class PluginPart : public PluginObject<Self, IPluginBase, Primary, IConnectionPoint, Others...> {
public:
    PluginPart() { logCall(std::string(Self::NAME) + "::create"); }

    /// Names the host and makes a message through the context, which connect sends to the peer.
    tresult initialize(FUnknown* context) override
    {
        std::string call = std::string(Self::NAME) + "::initialize " + (context ? "context" : "null");
        void* answer = nullptr;
        if (context && context->queryInterface(IHostApplication::iid.data(), &answer) == kResultOk && answer) {
            auto* host = static_cast<IHostApplication*>(answer);
            String128 name = {};
            host->getName(name);
            call += " host " + text(name);
            TUID messageId;
            std::memcpy(messageId, IMessage::iid.bytes, 16);
            void* made = nullptr;
            if (host->createInstance(messageId, messageId, &made) == kResultOk && made) {
                mMessage = static_cast<IMessage*>(made);
                mMessage->setMessageID(Self::NAME);
            }
            host->release();
        }
        logCall(call);
        return scripted(std::string(Self::NAME) + "::initialize", kResultOk);
    }
    tresult terminate() override
    {
        logCall(std::string(Self::NAME) + "::terminate");
        if (mMessage) {
            mMessage->release();
            mMessage = nullptr;
        }
        return kResultOk;
    }
    tresult connect(IConnectionPoint* other) override
    {
        logCall(std::string(Self::NAME) + "::connect " + (other ? "peer" : "null"));
        if (other && mMessage) {
            other->notify(mMessage);
        }
        return kResultOk;
    }
    tresult disconnect(IConnectionPoint* other) override
    {
        logCall(std::string(Self::NAME) + "::disconnect " + (other ? "peer" : "null"));
        return kResultOk;
    }

protected:
    ~PluginPart() override
    {
        if (mMessage) {
            mMessage->release();
        }
        logCall(std::string(Self::NAME) + "::destroy");
    }

private:
    IMessage* mMessage = nullptr;
};

/// The audio hardware extension, logging what the host tells it.
class HardwareExtension final : public PluginObject<HardwareExtension, FUnknown, Zelkova::Vst3::IHardwareIoExtension> {
public:
    void unusedFirst() override { logCall("Hardware::unusedFirst"); }
    void unusedSecond() override { logCall("Hardware::unusedSecond"); }
    void setAudioDevice(int32 audioSystem, const char* first, int32 zero, const char* second) override
    {
        logCall("Hardware::setAudioDevice " + std::to_string(audioSystem) + " " + (first ? first : "null") + " " +
                std::to_string(zero) + " " + (second ? second : "null"));
    }
    void setHardwareChannelMapping(const int32* inputs, int32 inputCount, const int32* outputs,
                                   int32 outputCount) override
    {
        std::string call = "Hardware::setHardwareChannelMapping";
        for (int32 index = 0; inputs && index < inputCount; ++index) {
            call += " " + std::to_string(inputs[index]);
        }
        call += " /";
        for (int32 index = 0; outputs && index < outputCount; ++index) {
            call += " " + std::to_string(outputs[index]);
        }
        logCall(call);
    }
};

/// The controller's channel context listener, logging the attributes it is given.
class ChannelListener final : public PluginObject<ChannelListener, FUnknown, ChannelContext::IInfoListener> {
public:
    tresult setChannelContextInfos(IAttributeList* list) override
    {
        if (!list) {
            return kInvalidArgument;
        }
        std::string call = "ChannelListener::setChannelContextInfos";
        TChar string[64] = {};
        int64 value = -1;
        list->getString(ChannelContext::kChannelNameKey, string, sizeof string);
        call += " name " + text(string);
        list->getInt(ChannelContext::kChannelNameLengthKey, value);
        call += " length " + std::to_string(value);
        list->getString(ChannelContext::kChannelUIDKey, string, sizeof string);
        call += " uid " + text(string);
        list->getInt(ChannelContext::kChannelUIDLengthKey, value);
        call += " length " + std::to_string(value);
        list->getInt(ChannelContext::kChannelColorKey, value);
        call += " color " + std::to_string(value);
        list->getInt(ChannelContext::kChannelPluginLocationKey, value);
        call += " location " + std::to_string(value);
        list->getInt(ChannelContext::kChannelIndexKey, value);
        call += " index " + std::to_string(value);
        logCall(call);
        return kResultOk;
    }
};

/// One root unit whose program list id comes from the table.
class UnitInfoObject final : public PluginObject<UnitInfoObject, FUnknown, IUnitInfo> {
public:
    int32 getUnitCount() override { return 1; }
    tresult getUnitInfo(int32 index, UnitInfo& info) override
    {
        if (index != 0) {
            return kInvalidArgument;
        }
        info = UnitInfo{};
        info.id = kRootUnitId;
        info.parentUnitId = kNoParentUnitId;
        copyText("Root", info.name);
        info.programListId = static_cast<ProgramListID>(std::stol(behaviour("programList", "-1")));
        return kResultOk;
    }
    int32 getProgramListCount() override { return 0; }
    tresult getProgramListInfo(int32, ProgramListInfo&) override { return kInvalidArgument; }
    /// The names of "program names" ("First|Second|"), for the table's program list only.
    tresult getProgramName(ProgramListID list, int32 index, String128 name) override
    {
        logCall("UnitInfo::getProgramName " + std::to_string(list) + " " + std::to_string(index));
        if (list != static_cast<ProgramListID>(std::stol(behaviour("programList", "-1")))) {
            return kInvalidArgument;
        }
        std::istringstream names(behaviour("program names", ""));
        std::string entry;
        for (int32 at = 0; std::getline(names, entry, '|'); ++at) {
            if (at == index) {
                copyText(entry.c_str(), name);
                return kResultOk;
            }
        }
        return kResultFalse;
    }
    tresult getProgramInfo(ProgramListID, int32, CString, String128) override { return kInvalidArgument; }
    tresult hasProgramPitchNames(ProgramListID, int32) override { return kResultFalse; }
    tresult getProgramPitchName(ProgramListID, int32, int16, String128) override { return kInvalidArgument; }
    UnitID getSelectedUnit() override { return kRootUnitId; }
    tresult selectUnit(UnitID) override { return kResultOk; }
    tresult getUnitByBus(MediaType, BusDirection, int32, int32, UnitID&) override { return kResultFalse; }
    tresult setUnitProgramData(int32, int32, IBStream*) override { return kNotImplemented; }
};

/// The MIDI assignments of "midi", a comma-separated list of "bus channel number id".
class MidiMapping final : public PluginObject<MidiMapping, FUnknown, IMidiMapping> {
public:
    tresult getMidiControllerAssignment(int32 bus, int16 channel, CtrlNumber number, ParamID& id) override
    {
        std::istringstream list(behaviour("midi", ""));
        std::string entry;
        while (std::getline(list, entry, ',')) {
            std::istringstream fields(entry);
            long values[4] = {-1, -1, -1, -1};
            fields >> values[0] >> values[1] >> values[2] >> values[3];
            if (values[0] == bus && values[1] == channel && values[2] == number) {
                id = static_cast<ParamID>(values[3]);
                return kResultOk;
            }
        }
        return kResultFalse;
    }
};

/// Two note expressions on every channel: tuning first, then volume with the value description that "volume
/// expression" gives ("default minimum maximum").
class NoteExpressions final : public PluginObject<NoteExpressions, FUnknown, INoteExpressionController> {
public:
    int32 getNoteExpressionCount(int32 bus, int16 channel) override
    {
        logCall("NoteExpressions::getNoteExpressionCount " + std::to_string(bus) + " " + std::to_string(channel));
        return 2;
    }
    tresult getNoteExpressionInfo(int32, int16, int32 index, NoteExpressionTypeInfo& info) override
    {
        if (index < 0 || index > 1) {
            return kInvalidArgument;
        }
        info = NoteExpressionTypeInfo{};
        info.typeId = index == 0 ? kTuningTypeID : kVolumeTypeID;
        std::istringstream range(index == 0 ? std::string("0.5 0 1") : behaviour("volume expression", "0.5 0 1"));
        range >> info.valueDesc.defaultValue >> info.valueDesc.minimum >> info.valueDesc.maximum;
        return kResultOk;
    }
    tresult getNoteExpressionStringByValue(int32, int16, NoteExpressionTypeID, NoteExpressionValue,
                                           String128) override
    {
        return kNotImplemented;
    }
    tresult getNoteExpressionValueByString(int32, int16, NoteExpressionTypeID, const TChar*,
                                           NoteExpressionValue&) override
    {
        return kNotImplemented;
    }
};

/// Logs the host's edit brackets.
class HostEditing final : public PluginObject<HostEditing, FUnknown, IEditControllerHostEditing> {
public:
    tresult beginEditFromHost(ParamID id) override
    {
        logCall("Controller::beginEditFromHost " + std::to_string(id));
        return kResultOk;
    }
    tresult endEditFromHost(ParamID id) override
    {
        logCall("Controller::endEditFromHost " + std::to_string(id));
        return kResultOk;
    }
};

/// The component's presentation latency, logged.
class PresentationLatency final : public PluginObject<PresentationLatency, FUnknown, IAudioPresentationLatency> {
public:
    tresult setAudioPresentationLatencySamples(BusDirection dir, int32 bus, uint32 latency) override
    {
        logCall("Latency::set " + std::to_string(dir) + " " + std::to_string(bus) + " " + std::to_string(latency));
        return kResultOk;
    }
};

/// The block state extension, logging what the host tells it.
class BlockState final : public PluginObject<BlockState, FUnknown, Zelkova::Vst3::IBlockStateExtension> {
public:
    void unusedFirst() override { logCall("BlockState::unusedFirst"); }
    void unusedSecond() override { logCall("BlockState::unusedSecond"); }
    void setBlockRequest(bool first, int16 value) override
    {
        logCall("BlockState::request " + std::string(first ? "first " : "second ") + std::to_string(value));
    }
    void setFirstTrackState(bool on) override { logCall("BlockState::first " + std::to_string(on)); }
    void setSecondTrackState(bool on) override { logCall("BlockState::second " + std::to_string(on)); }
};

/// Reads the whole stream in pieces of at most 7 bytes.
std::string readAll(IBStream* stream)
{
    std::string data;
    char piece[7];
    for (;;) {
        int32 count = 0;
        const tresult result = stream->read(piece, sizeof piece, &count);
        data.append(piece, static_cast<std::size_t>(std::clamp<int32>(count, 0, sizeof piece)));
        if (result != kResultOk || count < static_cast<int32>(sizeof piece)) {
            return data;
        }
    }
}

/// A path on one log line: line feeds written as \n.
std::string logged(const char16* path)
{
    std::string line;
    for (const char character : text(path)) {
        line += character == '\n' ? std::string("\\n") : std::string(1, character);
    }
    return line;
}

/// Our preset-loading extensions: each logs the texts it is given and answers as the table says ("<kind>
/// refuse=<reason>" refuses with the reason).
class PresetFileLoader final : public PluginObject<PresetFileLoader, FUnknown, Zelkova::Vst3::IPresetFileLoading> {
public:
    bool loadPresetFile(const char16* path, char16* errorText) override
    {
        logCall("PresetFileLoading::load " + logged(path));
        return answer("presetFile refuse", errorText);
    }
    static bool answer(const char* refusal, char16* errorText)
    {
        const std::string reason = behaviour(refusal, "");
        if (reason.empty()) {
            return true;
        }
        for (std::size_t index = 0; index < reason.size() && index < 127; ++index) {
            errorText[index] = static_cast<char16>(reason[index]);
        }
        return false;
    }
};

class PresetContainerLoader final
    : public PluginObject<PresetContainerLoader, FUnknown, Zelkova::Vst3::IPresetContainerFileLoading> {
public:
    bool loadPresetFromContainer(const char16* containerPath, const char16* entryPath, char16* errorText) override
    {
        logCall("PresetContainerFileLoading::load " + logged(containerPath) + "|" + logged(entryPath));
        return PresetFileLoader::answer("presetContainer refuse", errorText);
    }
};

class Controller;
/// A controller that the processor answers itself, for plug-ins without a separate controller class.
IEditController* makeCombinedController();

class Processor final : public PluginPart<Processor, IComponent, IAudioProcessor> {
public:
    static constexpr const char* NAME = "Processor";

    Processor() { readSettings(); }

    /// Refuses IAudioProcessor when the table says "noprocessor=1"; answers an edit controller of its own with
    /// "combined=1", the hardware extension with "hardware=1" and the preset-loading extensions with
    /// "presetFile=1" and "presetContainer=1".
    tresult queryInterface(const TUID iid, void** object) override
    {
        if (object && enabled("noprocessor") && sameUid(iid, IAudioProcessor::iid)) {
            *object = nullptr;
            return kNoInterface;
        }
        if (object && enabled("combined") && sameUid(iid, IEditController::iid)) {
            logCall("Processor::queryInterface IEditController");
            *object = makeCombinedController();
            return kResultOk;
        }
        if (object && enabled("hardware") && sameUid(iid, Zelkova::Vst3::IHardwareIoExtension::iid)) {
            *object = static_cast<Zelkova::Vst3::IHardwareIoExtension*>(new HardwareExtension);
            return kResultOk;
        }
        if (object && enabled("presentation latency") && sameUid(iid, IAudioPresentationLatency::iid)) {
            *object = static_cast<IAudioPresentationLatency*>(new PresentationLatency);
            return kResultOk;
        }
        if (object && enabled("block state") && sameUid(iid, Zelkova::Vst3::IBlockStateExtension::iid)) {
            *object = static_cast<Zelkova::Vst3::IBlockStateExtension*>(new BlockState);
            return kResultOk;
        }
        if (object && enabled("presetFile") && sameUid(iid, Zelkova::Vst3::IPresetFileLoading::iid)) {
            *object = static_cast<Zelkova::Vst3::IPresetFileLoading*>(new PresetFileLoader);
            return kResultOk;
        }
        if (object && enabled("presetContainer") && sameUid(iid, Zelkova::Vst3::IPresetContainerFileLoading::iid)) {
            *object = static_cast<Zelkova::Vst3::IPresetContainerFileLoading*>(new PresetContainerLoader);
            return kResultOk;
        }
        return PluginPart::queryInterface(iid, object);
    }

    /// The controller class, or all zeros with "nocontroller=1".
    tresult getControllerClassId(TUID classId) override
    {
        logCall("Processor::getControllerClassId");
        std::memset(classId, 0, 16);
        if (!enabled("nocontroller")) {
            std::memcpy(classId, CONTROLLER_CLASS.bytes, 16);
        }
        return scripted("Processor::getControllerClassId", kResultOk);
    }
    tresult setIoMode(IoMode mode) override
    {
        logCall("Processor::setIoMode " + std::to_string(mode));
        return kResultOk;
    }
    int32 getBusCount(MediaType type, BusDirection dir) override
    {
        logCall("Processor::getBusCount " + std::to_string(type) + " " + std::to_string(dir));
        const std::string name = std::string(type == kAudio ? "audio" : "event") + (dir == kInput ? " in" : " out");
        const std::string count = behaviour((name + " count").c_str(), "");
        return count.empty() ? static_cast<int32>(channelCounts(type, dir).size()) : std::stoi(count);
    }
    /// The channel counts of the buses of a kind, from the table ("audio in=2 2", "event out=1"); one bus of
    /// each kind by default. "<kind> aux" lists the indices of auxiliary buses, "<kind> count" overrides the
    /// count getBusCount answers.
    static std::vector<int32> channelCounts(MediaType type, BusDirection dir)
    {
        const std::string name = std::string(type == kAudio ? "audio" : "event") + (dir == kInput ? " in" : " out");
        return numbers(name.c_str(), type == kAudio ? "2" : "16");
    }
    static bool isAuxiliary(MediaType type, BusDirection dir, int32 index)
    {
        const std::string name = std::string(type == kAudio ? "audio" : "event") + (dir == kInput ? " in" : " out");
        const std::vector<int32> aux = numbers((name + " aux").c_str(), "");
        return std::find(aux.begin(), aux.end(), index) != aux.end();
    }
    tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override
    {
        logCall("Processor::getBusInfo " + std::to_string(type) + " " + std::to_string(dir) + " " +
                std::to_string(index));
        const std::vector<int32> counts = channelCounts(type, dir);
        if (index < 0 || index >= static_cast<int32>(counts.size())) {
            return kInvalidArgument;
        }
        bus = BusInfo{};
        bus.mediaType = type;
        bus.direction = dir;
        bus.channelCount = counts[static_cast<std::size_t>(index)];
        copyText(((dir == kInput ? "Input " : "Output ") + std::to_string(index)).c_str(), bus.name);
        bus.busType = isAuxiliary(type, dir, index) ? kAux : kMain;
        bus.flags = BusInfo::kDefaultActive;
        return kResultOk;
    }
    tresult getRoutingInfo(RoutingInfo&, RoutingInfo&) override
    {
        logCall("Processor::getRoutingInfo");
        return kNotImplemented;
    }
    tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool active) override
    {
        logCall("Processor::activateBus " + std::to_string(type) + " " + std::to_string(dir) + " " +
                std::to_string(index) + " " + std::to_string(active));
        return scripted("Processor::activateBus", kResultOk);
    }
    tresult setActive(TBool active) override
    {
        logCall("Processor::setActive " + std::to_string(active));
        return scripted("Processor::setActive", kResultOk);
    }

    /// Reads the whole stream in pieces of at most 7 bytes, then asks the position; answers as scripted.
    tresult setState(IBStream* stream) override
    {
        if (!stream) {
            return kInvalidArgument;
        }
        const std::string data = readAll(stream);
        int64 position = -1;
        stream->tell(&position);
        logCall("Processor::setState " + data + " at " + std::to_string(position));
        mState = data;
        return scripted("Processor::setState", kResultOk);
    }

    /// Writes the state ("state" in the table until one is set), seeks back over it and tells where the
    /// stream ends; a scripted answer replaces the write's.
    tresult getState(IBStream* stream) override
    {
        if (!stream) {
            return kInvalidArgument;
        }
        std::string data = mState.empty() ? behaviour("state", "test plug-in state") : mState;
        int32 written = 0;
        const tresult result = stream->write(data.data(), static_cast<int32>(data.size()), &written);
        int64 start = -1;
        stream->seek(-written, kIBSeekCur, &start);
        int64 end = -1;
        stream->seek(0, kIBSeekEnd, &end);
        logCall("Processor::getState " + std::to_string(written) + " from " + std::to_string(start) + " to " +
                std::to_string(end));
        return scripted("Processor::getState", result);
    }

    tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                               int32 numOuts) override
    {
        std::string call = "Processor::setBusArrangements";
        for (int32 index = 0; inputs && index < numIns; ++index) {
            call += " " + std::to_string(inputs[index]);
        }
        call += " /";
        for (int32 index = 0; outputs && index < numOuts; ++index) {
            call += " " + std::to_string(outputs[index]);
        }
        logCall(call);
        return kResultOk;
    }
    tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arrangement) override
    {
        logCall("Processor::getBusArrangement " + std::to_string(dir) + " " + std::to_string(index));
        arrangement = std::stoull(behaviour("arrangement", "3"));
        return kResultOk;
    }
    /// "fail Processor::canProcessSampleSize" scripts the answer for 32-bit samples.
    tresult canProcessSampleSize(int32 size) override
    {
        if (!mSettings.quiet) {
            logCall("Processor::canProcessSampleSize " + std::to_string(size));
        }
        return size == kSample32 ? mSettings.sampleSize : kResultFalse;
    }
    uint32 getLatencySamples() override
    {
        logCall("Processor::getLatencySamples");
        return static_cast<uint32>(std::stoul(behaviour("latency", "0")));
    }
    tresult setupProcessing(ProcessSetup& setup) override
    {
        readSettings();
        logCall("Processor::setupProcessing " + std::to_string(setup.processMode) + " " +
                std::to_string(setup.symbolicSampleSize) + " " + std::to_string(setup.maxSamplesPerBlock) + " " +
                std::to_string(setup.sampleRate));
        return scripted("Processor::setupProcessing", kResultOk);
    }
    tresult setProcessing(TBool state) override
    {
        logCall("Processor::setProcessing " + std::to_string(state));
        return kResultOk;
    }

    /// Echoes every input event to the output events and every input parameter point to the output changes,
    /// logging what it read; with "out events" or "out params" it sends those instead. Writes each output
    /// bus's channels as the same input bus's times "gain" (1 by default), silence where there is none, and
    /// logs the block's set-up and transport. "quiet=1" does the audio and the scripted output alone, touching
    /// no heap.
    tresult process(ProcessData& data) override
    {
        processAudio(data);
        if (mSettings.quiet) {
            sendScripted(data);
            return kResultOk;
        }
        logBlock(data);
        std::string call = "Processor::process " + std::to_string(data.numSamples);
        call += answersItself(data.inputEvents) && answersItself(data.outputEvents) &&
                        answersItself(data.inputParameterChanges) && answersItself(data.outputParameterChanges)
                    ? " objects answer"
                    : " objects refuse";
        if (data.inputEvents) {
            const int32 count = data.inputEvents->getEventCount();
            for (int32 index = 0; index < count; ++index) {
                Event event{};
                if (data.inputEvents->getEvent(index, event) == kResultOk) {
                    call += " event " + std::to_string(event.type) + "@" + std::to_string(event.sampleOffset);
                    if (data.outputEvents && mSettings.outEvents.empty()) {
                        data.outputEvents->addEvent(event);
                    }
                }
            }
        }
        if (data.inputParameterChanges) {
            const int32 count = data.inputParameterChanges->getParameterCount();
            for (int32 index = 0; index < count; ++index) {
                IParamValueQueue* queue = data.inputParameterChanges->getParameterData(index);
                if (!queue) {
                    continue;
                }
                const ParamID id = queue->getParameterId();
                int32 outputIndex = -1;
                IParamValueQueue* echo = data.outputParameterChanges
                                             ? data.outputParameterChanges->addParameterData(id, outputIndex)
                                             : nullptr;
                for (int32 point = 0; point < queue->getPointCount(); ++point) {
                    int32 offset = 0;
                    ParamValue value = 0;
                    if (queue->getPoint(point, offset, value) == kResultOk) {
                        call += " param " + std::to_string(id) + "@" + std::to_string(offset) + "=" +
                                std::to_string(value);
                        int32 pointIndex = -1;
                        if (echo && mSettings.outParams.empty()) {
                            echo->addPoint(offset, value, pointIndex);
                        }
                    }
                }
            }
        }
        logCall(call);
        sendScripted(data);
        return kResultOk;
    }

    /// What the table says of processing, read when the processor is made and at each set-up, so that a quiet
    /// block reads no table.
    struct Settings {
        float gain = 1.0f;
        bool quiet = false;
        tresult sampleSize = kResultOk;
        uint32 tail = 0;
        long countedId = -1;
        std::vector<Event> outEvents;
        std::vector<std::tuple<ParamID, int32, double>> outParams;
    };
    void readSettings()
    {
        Settings settings;
        settings.gain = std::stof(behaviour("gain", "1"));
        settings.quiet = enabled("quiet");
        settings.sampleSize = scripted("Processor::canProcessSampleSize", kResultOk);
        settings.tail = static_cast<uint32>(std::stoul(behaviour("tail", "0")));
        settings.countedId = std::stol(behaviour("count param", "-1"));
        // "out events=<type> <offset> <channel> <pitch or control> <value> [<value2>],…"
        std::istringstream events(behaviour("out events", ""));
        for (std::string entry; std::getline(events, entry, ',');) {
            std::istringstream fields(entry);
            std::string tokens[6] = {"0", "0", "0", "0", "0", "0"};
            for (std::string& token : tokens) {
                fields >> token;
            }
            const long type = std::stol(tokens[0]);
            const long offset = std::stol(tokens[1]);
            const long channel = std::stol(tokens[2]);
            const long key = std::stol(tokens[3]);
            // stod reads "nan", which a stream does not.
            const double value = std::stod(tokens[4]);
            const long value2 = std::stol(tokens[5]);
            Event event{};
            event.type = static_cast<uint16>(type);
            event.sampleOffset = static_cast<int32>(offset);
            if (event.type == Event::kNoteOnEvent) {
                event.noteOn = {static_cast<int16>(channel), static_cast<int16>(key), 0.0f, static_cast<float>(value),
                                0, -1};
            } else if (event.type == Event::kNoteOffEvent) {
                event.noteOff = {static_cast<int16>(channel), static_cast<int16>(key), static_cast<float>(value), -1,
                                 0.0f};
            } else if (event.type == Event::kPolyPressureEvent) {
                event.polyPressure = {static_cast<int16>(channel), static_cast<int16>(key), static_cast<float>(value),
                                      -1};
            } else if (event.type == Event::kLegacyMIDICCOutEvent) {
                event.midiCCOut = {static_cast<uint8>(key), static_cast<int8>(channel), static_cast<int8>(value),
                                   static_cast<int8>(value2)};
            }
            settings.outEvents.push_back(event);
        }
        // "out params=<id> <offset> <value>,…"
        std::istringstream params(behaviour("out params", ""));
        for (std::string entry; std::getline(params, entry, ',');) {
            std::istringstream fields(entry);
            long id = 0;
            long offset = 0;
            double value = 0;
            fields >> id >> offset >> value;
            settings.outParams.emplace_back(static_cast<ParamID>(id), static_cast<int32>(offset), value);
        }
        mSettings = std::move(settings);
    }
    void sendScripted(ProcessData& data)
    {
        countPoints(data);
        for (Event& event : mSettings.outEvents) {
            if (data.outputEvents) {
                data.outputEvents->addEvent(event);
            }
        }
        for (const auto& [id, offset, value] : mSettings.outParams) {
            int32 index = -1;
            IParamValueQueue* queue =
                data.outputParameterChanges ? data.outputParameterChanges->addParameterData(id, index) : nullptr;
            if (queue) {
                queue->addPoint(offset, value, index);
            }
        }
    }
    /// Adds the input points of "count param" to the module's counter.
    void countPoints(ProcessData& data)
    {
        if (!data.inputParameterChanges || mSettings.countedId < 0) {
            return;
        }
        for (int32 index = 0; index < data.inputParameterChanges->getParameterCount(); ++index) {
            IParamValueQueue* queue = data.inputParameterChanges->getParameterData(index);
            if (queue && queue->getParameterId() == static_cast<ParamID>(mSettings.countedId)) {
                countedPoints().fetch_add(queue->getPointCount());
            }
        }
    }
    void processAudio(ProcessData& data)
    {
        for (int32 bus = 0; data.outputs && bus < data.numOutputs; ++bus) {
            AudioBusBuffers& output = data.outputs[bus];
            const AudioBusBuffers* input = data.inputs && bus < data.numInputs ? &data.inputs[bus] : nullptr;
            for (int32 channel = 0; output.channelBuffers32 && channel < output.numChannels; ++channel) {
                float* out = output.channelBuffers32[channel];
                const float* in = input && input->channelBuffers32 && channel < input->numChannels
                                      ? input->channelBuffers32[channel]
                                      : nullptr;
                for (int32 frame = 0; out && frame < data.numSamples; ++frame) {
                    out[frame] = in ? in[frame] * mSettings.gain : 0.0f;
                }
            }
        }
    }
    void logBlock(const ProcessData& data)
    {
        std::ostringstream line;
        line << "Processor::block mode " << data.processMode << " size " << data.symbolicSampleSize << " samples "
             << data.numSamples << " buses " << data.numInputs << "/" << data.numOutputs << " silence";
        for (int32 bus = 0; data.inputs && bus < data.numInputs; ++bus) {
            line << " " << data.inputs[bus].silenceFlags;
        }
        line << " events " << (data.inputEvents ? "in" : "none") << "/" << (data.outputEvents ? "out" : "none");
        if (const ProcessContext* context = data.processContext) {
            line << " state " << context->state << " rate " << context->sampleRate << " tempo " << context->tempo
                 << " sig " << context->timeSigNumerator << "/" << context->timeSigDenominator << " system "
                 << context->systemTime << " samples " << context->projectTimeSamples << " music "
                 << context->projectTimeMusic << " bar " << context->barPositionMusic << " cycle "
                 << context->cycleStartMusic << "-" << context->cycleEndMusic;
        }
        logCall(line.str());
    }

    /// Whether a host object (or none) answers its own interface with itself and its count goes back down.
    template <typename Interface>
    static bool answersItself(Interface* object)
    {
        if (!object) {
            return true;
        }
        void* answer = nullptr;
        if (object->queryInterface(Interface::iid.data(), &answer) != kResultOk || answer != object) {
            return false;
        }
        const uint32 raised = object->addRef();
        return object->release() + 1 == raised && object->release() + 2 == raised;
    }

    uint32 getTailSamples() override
    {
        if (!mSettings.quiet) {
            logCall("Processor::getTailSamples");
        }
        return mSettings.tail;
    }

    tresult notify(IMessage* message) override
    {
        logCall("Processor::notify " + std::string(message ? message->getMessageID() : "null"));
        return kResultOk;
    }

private:
    std::string mState;
    Settings mSettings;
};

/// A handler the view leaves on the host's run loop; it logs its calls and its end, so a test sees that the
/// host called it on the main thread and released it.
class LoopHandler final : public PluginObject<LoopHandler, FUnknown, Linux::IEventHandler, Linux::ITimerHandler> {
public:
    void onFDIsSet(Linux::FileDescriptor fd) override
    {
        char bytes[16];
        const auto count = ::read(fd, bytes, sizeof bytes);
        logCall("LoopHandler::onFDIsSet " + std::to_string(count));
    }
    void onTimer() override
    {
        if (mTimerCalls++ == 0) {
            logCall("LoopHandler::onTimer");
        }
    }
    ~LoopHandler() override { logCall("LoopHandler::destroyed"); }

private:
    int mTimerCalls = 0;
};

/// The editor view, with "editor=named" (createView("editor") gives it) or "editor=unnamed" (only a nameless
/// createView does). "view size=<l t r b>" (0 0 400 300), "view resizable=1", "view constraint=<w h>" (the size
/// checkSizeConstraint writes back; "refuse" answers kResultFalse; by default the rectangle is accepted),
/// "content scale=1" offers the content scale; "run loop=1" leaves a pipe handler and a 5 ms timer on the frame's
/// run loop when attached, and writes a byte into the pipe; "x11=1" makes a child window of the parent on the
/// display. Every call is logged.
class View final : public PluginObject<View, FUnknown, IPlugView, IPlugViewContentScaleSupport> {
public:
    View() { logCall("View::create"); }

    tresult queryInterface(const TUID iid, void** object) override
    {
        if (object && !enabled("content scale") && sameUid(iid, IPlugViewContentScaleSupport::iid)) {
            *object = nullptr;
            return kNoInterface;
        }
        return PluginObject::queryInterface(iid, object);
    }
    tresult isPlatformTypeSupported(FIDString type) override
    {
        return type && std::string(type) == kPlatformTypeX11EmbedWindowID ? kResultTrue : kResultFalse;
    }
    tresult attached(void* parent, FIDString type) override
    {
        logCall("View::attached " + std::string(type ? type : "null") + " " +
                std::to_string(reinterpret_cast<std::uintptr_t>(parent)));
        if (enabled("run loop")) {
            attachToRunLoop();
        }
        if (enabled("x11")) {
            int32 width = 0;
            int32 height = 0;
            size(width, height);
            mChild = vst3testplugin::openX11Child(reinterpret_cast<std::uintptr_t>(parent), width, height);
            logCall("View::x11 child " + std::to_string(mChild ? vst3testplugin::x11ChildWindow(mChild) : 0));
        }
        return kResultOk;
    }
    tresult removed() override
    {
        logCall("View::removed");
        vst3testplugin::closeX11Child(mChild);
        mChild = nullptr;
        return kResultOk;
    }
    tresult onWheel(float distance) override
    {
        logCall("View::onWheel " + std::to_string(distance));
        return kResultTrue;
    }
    tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) override
    {
        logCall("View::onKeyDown " + std::to_string(key) + " " + std::to_string(keyCode) + " " +
                std::to_string(modifiers));
        return kResultTrue;
    }
    tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) override
    {
        logCall("View::onKeyUp " + std::to_string(key) + " " + std::to_string(keyCode) + " " +
                std::to_string(modifiers));
        return kResultFalse;
    }
    tresult getSize(ViewRect* rect) override
    {
        if (!rect) {
            return kInvalidArgument;
        }
        const std::vector<int32> sides = numbers("view size", "0 0 400 300");
        *rect = ViewRect{sides.at(0), sides.at(1), sides.at(2), sides.at(3)};
        return scripted("View::getSize", kResultOk);
    }
    tresult onSize(ViewRect* rect) override
    {
        logCall("View::onSize " + (rect ? describe(*rect) : std::string("null")));
        return scripted("View::onSize", kResultOk);
    }
    tresult onFocus(TBool state) override
    {
        logCall("View::onFocus " + std::to_string(state));
        return kResultOk;
    }
    tresult setFrame(IPlugFrame* frame) override
    {
        logCall("View::setFrame " + std::string(frame ? "frame" : "null"));
        if (frame) {
            frame->addRef();
        }
        if (mFrame) {
            mFrame->release();
        }
        mFrame = frame;
        return kResultOk;
    }
    tresult canResize() override { return enabled("view resizable") ? kResultTrue : kResultFalse; }
    tresult checkSizeConstraint(ViewRect* rect) override
    {
        logCall("View::checkSizeConstraint " + (rect ? describe(*rect) : std::string("null")));
        const std::string constraint = behaviour("view constraint", "");
        if (constraint == "refuse") {
            return kResultFalse;
        }
        const std::vector<int32> size = numbers("view constraint", "");
        if (rect && size.size() == 2) {
            rect->right = rect->left + size[0];
            rect->bottom = rect->top + size[1];
        }
        return kResultTrue;
    }
    tresult setContentScaleFactor(ScaleFactor factor) override
    {
        logCall("View::setContentScaleFactor " + std::to_string(factor));
        return kResultOk;
    }

    ~View() override
    {
        logCall("View::destroyed");
        vst3testplugin::closeX11Child(mChild);
        if (mFrame) {
            mFrame->release();
        }
        for (int fd : mPipe) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

private:
    static std::string describe(const ViewRect& rect)
    {
        return std::to_string(rect.left) + " " + std::to_string(rect.top) + " " + std::to_string(rect.right) + " " +
               std::to_string(rect.bottom);
    }
    static void size(int32& width, int32& height)
    {
        const std::vector<int32> sides = numbers("view size", "0 0 400 300");
        width = sides.at(2) - sides.at(0);
        height = sides.at(3) - sides.at(1);
    }
    /// Handlers the view never removes itself: the host must, when it lets the view go.
    void attachToRunLoop()
    {
        void* answer = nullptr;
        if (!mFrame || mFrame->queryInterface(Linux::IRunLoop::iid.data(), &answer) != kResultOk || !answer) {
            logCall("View::runLoop none");
            return;
        }
        auto* loop = static_cast<Linux::IRunLoop*>(answer);
        if (mPipe[0] < 0 && ::pipe(mPipe) != 0) {
            mPipe[0] = mPipe[1] = -1;
        }
        auto* handler = new LoopHandler;
        const tresult fdResult = loop->registerEventHandler(handler, mPipe[0]);
        const tresult timerResult = loop->registerTimer(handler, 5);
        handler->release();
        loop->release();
        logCall("View::runLoop " + std::to_string(fdResult) + " " + std::to_string(timerResult));
        [[maybe_unused]] const auto written = ::write(mPipe[1], "x", 1);
    }

    IPlugFrame* mFrame = nullptr;
    int mPipe[2] = {-1, -1};
    vst3testplugin::X11Child* mChild = nullptr;
};

class Controller final : public PluginPart<Controller, IEditController> {
public:
    static constexpr const char* NAME = "Controller";
    /// Logs IMidiMapping's query and answers it only when the table has "midi"; answers the unit info with
    /// "units=1", the channel context listener with "channelContext=1", the note expressions with "volume
    /// expression" and host editing with "host editing=1".
    tresult queryInterface(const TUID iid, void** object) override
    {
        if (object && sameUid(iid, IMidiMapping::iid)) {
            logCall("Controller::queryInterface IMidiMapping");
            *object = behaviour("midi", "").empty() ? nullptr : static_cast<IMidiMapping*>(new MidiMapping);
            return *object ? kResultOk : kNoInterface;
        }
        if (object && !behaviour("volume expression", "").empty() && sameUid(iid, INoteExpressionController::iid)) {
            *object = static_cast<INoteExpressionController*>(new NoteExpressions);
            return kResultOk;
        }
        if (object && enabled("host editing") && sameUid(iid, IEditControllerHostEditing::iid)) {
            *object = static_cast<IEditControllerHostEditing*>(new HostEditing);
            return kResultOk;
        }
        if (object && enabled("units") && sameUid(iid, IUnitInfo::iid)) {
            *object = static_cast<IUnitInfo*>(new UnitInfoObject);
            return kResultOk;
        }
        if (object && enabled("channelContext") && sameUid(iid, ChannelContext::IInfoListener::iid)) {
            *object = static_cast<ChannelContext::IInfoListener*>(new ChannelListener);
            return kResultOk;
        }
        return PluginPart::queryInterface(iid, object);
    }

    /// Logs the state it reads from the stream.
    tresult setComponentState(IBStream* stream) override
    {
        std::string data;
        if (stream) {
            char piece[64];
            int32 count = 0;
            while (stream->read(piece, sizeof piece, &count) == kResultOk && count > 0) {
                data.append(piece, static_cast<std::size_t>(count));
            }
        }
        logCall("Controller::setComponentState " + (stream ? data : std::string("null")));
        return scripted("Controller::setComponentState", kResultOk);
    }
    /// Keeps and logs the whole stream; answers as scripted.
    tresult setState(IBStream* stream) override
    {
        const std::string data = stream ? readAll(stream) : std::string("null");
        logCall("Controller::setState " + data);
        mState = data;
        return scripted("Controller::setState", kResultOk);
    }
    /// Writes the state ("controller state" in the table until one is set); answers as scripted.
    tresult getState(IBStream* stream) override
    {
        if (!stream) {
            return kInvalidArgument;
        }
        std::string data = mState.empty() ? behaviour("controller state", "test controller state") : mState;
        int32 written = 0;
        const tresult result = stream->write(data.data(), static_cast<int32>(data.size()), &written);
        logCall("Controller::getState " + std::to_string(written));
        return scripted("Controller::getState", result);
    }
    /// "param count" parameters (1 by default).
    int32 getParameterCount() override
    {
        logCall("Controller::getParameterCount");
        return std::stoi(behaviour("param count", "1"));
    }
    /// Parameter i from the table's "param <i>=<id> <flags> <step count> <unit id> <title>"; by default parameter
    /// 0 is "7 1 0 0 Gain" and any other i "<1000 + i> 1 0 0 P<i>". Answers kInvalidArgument past the count
    /// and the scripted result of "fail Controller::getParameterInfo <i>".
    tresult getParameterInfo(int32 index, ParameterInfo& info) override
    {
        logCall("Controller::getParameterInfo " + std::to_string(index));
        if (index < 0 || index >= getParameterCountQuietly()) {
            return kInvalidArgument;
        }
        const tresult result = scripted("Controller::getParameterInfo " + std::to_string(index), kResultOk);
        if (result != kResultOk) {
            return result;
        }
        const std::string fallback = index == 0 ? "7 1 0 0 Gain"
                                                : std::to_string(1000 + index) + " 1 0 0 P" + std::to_string(index);
        std::istringstream fields(behaviour(("param " + std::to_string(index)).c_str(), fallback.c_str()));
        long id = 0;
        std::string title;
        info = ParameterInfo{};
        fields >> id >> info.flags >> info.stepCount >> info.unitId >> title;
        info.id = static_cast<ParamID>(id);
        copyText(title.c_str(), info.title);
        copyText(index == 0 ? "Gn" : "", info.shortTitle);
        copyText(index == 0 ? "dB" : "", info.units);
        info.defaultNormalizedValue = 0.5;
        return kResultOk;
    }
    /// The value as text; the scripted result of "fail Controller::getParamStringByValue".
    tresult getParamStringByValue(ParamID id, ParamValue value, String128 string) override
    {
        logCall("Controller::getParamStringByValue " + std::to_string(id) + " " + std::to_string(value));
        copyText(std::to_string(value).c_str(), string);
        return scripted("Controller::getParamStringByValue", kResultOk);
    }
    tresult getParamValueByString(ParamID id, TChar* string, ParamValue& value) override
    {
        logCall("Controller::getParamValueByString " + std::to_string(id) + " " + text(string));
        value = std::atof(text(string).c_str());
        return scripted("Controller::getParamValueByString", kResultOk);
    }
    ParamValue normalizedParamToPlain(ParamID, ParamValue value) override { return value; }
    ParamValue plainParamToNormalized(ParamID, ParamValue value) override { return value; }
    /// The value last set, else "normalized <id>" of the table (which may read "nan"), else 0.5.
    ParamValue getParamNormalized(ParamID id) override
    {
        logCall("Controller::getParamNormalized " + std::to_string(id));
        const std::lock_guard<std::mutex> lock(mValueMutex);
        const auto set = mValues.find(id);
        return set != mValues.end() ? set->second
                                    : std::stod(behaviour(("normalized " + std::to_string(id)).c_str(), "0.5"));
    }
    tresult setParamNormalized(ParamID id, ParamValue value) override
    {
        logCall("Controller::setParamNormalized " + std::to_string(id) + " " + std::to_string(value));
        const std::lock_guard<std::mutex> lock(mValueMutex);
        mValues[id] = value;
        return kResultOk;
    }
    /// With "edit thread=1" a thread of the plug-in's own, once the table says "edit go=1", edits parameter 7
    /// and asks for latency restarts through the handler until the controller is terminated.
    tresult setComponentHandler(IComponentHandler* handler) override
    {
        logCall("Controller::setComponentHandler " + std::string(handler ? "handler" : "null"));
        if (handler && enabled("edit thread") && !mEditThread.joinable()) {
            handler->addRef();
            mEditThread = std::thread([this, handler] {
                int calls = 0;
                while (!mStopEditing.load() && !enabled("edit go")) {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
                while (!mStopEditing.load()) {
                    handler->beginEdit(7);
                    handler->performEdit(7, 0.25);
                    handler->endEdit(7);
                    handler->restartComponent(1 << 3);
                    if (calls++ == 0) {
                        // Tests wait for it: on a loaded machine the thread may otherwise not call before it stops.
                        logCall("Controller::editingStarted");
                    }
                }
                handler->release();
                logCall("Controller::editThread " + std::string(calls > 0 ? "called" : "idle"));
            });
        }
        return kResultOk;
    }
    tresult terminate() override
    {
        stopEditing();
        return PluginPart::terminate();
    }
    ~Controller() override { stopEditing(); }
    /// The view as "editor" says: "named" for createView("editor"), "unnamed" for a nameless createView.
    IPlugView* createView(FIDString name) override
    {
        logCall("Controller::createView " + std::string(name ? name : "null"));
        const std::string editor = behaviour("editor", "");
        const bool named = name && std::string(name) == kEditorViewType;
        if ((editor == "named" && named) || (editor == "unnamed" && !name)) {
            return new View;
        }
        return nullptr;
    }


    /// Logs the message's id and its attributes "int", "float", "string" and "binary" (kinds as given), then
    /// answers in the same list under "reply int", "reply float", "reply string", "reply binary" and renames
    /// the message "reply".
    tresult notify(IMessage* message) override
    {
        if (!message) {
            return kInvalidArgument;
        }
        IAttributeList* list = message->getAttributes();
        std::string call = "Controller::notify " + std::string(message->getMessageID());
        if (list) {
            int64 integer = 0;
            double floating = 0;
            TChar string[16] = {};
            const void* bytes = nullptr;
            uint32 size = 0;
            const tresult intResult = list->getInt("int", integer);
            const tresult floatResult = list->getFloat("float", floating);
            const tresult stringResult = list->getString("string", string, sizeof string);
            const tresult binaryResult = list->getBinary("binary", bytes, size);
            call += " int " + std::to_string(intResult) + ":" + std::to_string(integer);
            call += " float " + std::to_string(floatResult) + ":" + std::to_string(floating);
            call += " string " + std::to_string(stringResult) + ":" + text(string);
            call += " binary " + std::to_string(binaryResult) + ":" + std::to_string(size);
            const TChar reply[] = u"pong";
            const char data[] = {1, 2, 3};
            list->setInt("reply int", integer + 1);
            list->setFloat("reply float", floating * 2);
            list->setString("reply string", reply);
            list->setBinary("reply binary", data, sizeof data);
        }
        message->setMessageID("reply");
        logCall(call);
        return kResultOk;
    }

private:
    void stopEditing()
    {
        mStopEditing.store(true);
        if (mEditThread.joinable()) {
            mEditThread.join();
        }
    }

    static int32 getParameterCountQuietly() { return std::stoi(behaviour("param count", "1")); }

    std::mutex mValueMutex;
    std::map<ParamID, ParamValue> mValues;
    std::string mState;
    std::thread mEditThread;
    std::atomic<bool> mStopEditing{false};
};

IEditController* makeCombinedController()
{
    return new Controller;
}

/// The classes the factory lists, from the table's "classes" (names "processor", "second" for a second
/// audio-module class and "controller"), by default the processor and its controller.
std::vector<std::string> classNames()
{
    std::istringstream list(behaviour("classes", "processor controller"));
    std::vector<std::string> names;
    for (std::string name; list >> name;) {
        names.push_back(name);
    }
    return names;
}

class Factory final : public PluginObject<Factory, IPluginFactory, IPluginFactory2> {
public:
    /// No IPluginFactory2 with "factory2=0".
    tresult queryInterface(const TUID iid, void** object) override
    {
        if (object && behaviour("factory2", "1") == "0" && sameUid(iid, IPluginFactory2::iid)) {
            *object = nullptr;
            return kNoInterface;
        }
        return PluginObject::queryInterface(iid, object);
    }

    tresult getFactoryInfo(PFactoryInfo* info) override
    {
        logCall("Factory::getFactoryInfo");
        if (!info) {
            return kInvalidArgument;
        }
        *info = PFactoryInfo{};
        copyText(behaviour("vendor", "Test Vendor").c_str(), info->vendor, sizeof info->vendor);
        copyText("https://example.invalid", info->url, sizeof info->url);
        copyText("test@example.invalid", info->email, sizeof info->email);
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }

    int32 countClasses() override
    {
        logCall("Factory::countClasses");
        return static_cast<int32>(classNames().size());
    }

    tresult getClassInfo(int32 index, PClassInfo* info) override
    {
        logCall("Factory::getClassInfo " + std::to_string(index));
        PClassInfo2 full{};
        if (!info || !describe(index, full)) {
            return kInvalidArgument;
        }
        std::memcpy(info, &full, sizeof *info);
        return kResultOk;
    }

    tresult getClassInfo2(int32 index, PClassInfo2* info) override
    {
        logCall("Factory::getClassInfo2 " + std::to_string(index));
        return info && describe(index, *info) ? kResultOk : kInvalidArgument;
    }

    tresult createInstance(FIDString cid, FIDString iid, void** object) override
    {
        const std::string kind = sameUid(cid, PROCESSOR_CLASS) || sameUid(cid, SECOND_PROCESSOR_CLASS) ? "processor"
                                 : sameUid(cid, CONTROLLER_CLASS)                                   ? "controller"
                                                                                                    : "unknown";
        logCall("Factory::createInstance " + kind);
        if (!object) {
            return kInvalidArgument;
        }
        *object = nullptr;
        // "null <kind>=1" answers kResultOk without an object; "fail Factory::createInstance <kind>" makes the
        // object and answers the scripted code.
        if (enabled(("null " + kind).c_str())) {
            return kResultOk;
        }
        FUnknown* made = nullptr;
        if (kind == "processor") {
            made = static_cast<IComponent*>(new Processor);
        } else if (sameUid(cid, CONTROLLER_CLASS)) {
            made = static_cast<IEditController*>(new Controller);
        } else {
            return kInvalidArgument;
        }
        const tresult result = made->queryInterface(iid, object);
        made->release();
        return result == kResultOk ? scripted("Factory::createInstance " + kind, kResultOk) : result;
    }

private:
    static bool describe(int32 index, PClassInfo2& info)
    {
        const std::vector<std::string> names = classNames();
        if (index < 0 || index >= static_cast<int32>(names.size())) {
            return false;
        }
        const std::string& name = names[static_cast<std::size_t>(index)];
        const bool controller = name == "controller";
        info = PClassInfo2{};
        std::memcpy(info.cid,
                    (controller ? CONTROLLER_CLASS : name == "second" ? SECOND_PROCESSOR_CLASS : PROCESSOR_CLASS).bytes,
                    16);
        info.cardinality = PClassInfo::kManyInstances;
        copyText(controller ? kVstComponentControllerClass : kVstAudioEffectClass, info.category,
                 sizeof info.category);
        copyText(controller ? "Test Controller" : name == "second" ? "Test Second" : "Test Processor", info.name,
                 sizeof info.name);
        info.classFlags = 0;
        copyText(behaviour("subcategories", "Fx|Delay").c_str(), info.subCategories, sizeof info.subCategories);
        copyText(behaviour("vendor", "Test Vendor").c_str(), info.vendor, sizeof info.vendor);
        copyText("1.2.3", info.version, sizeof info.version);
        copyText("VST 3.7.0", info.sdkVersion, sizeof info.sdkVersion);
        return true;
    }
};

} // namespace

IPluginFactory* vst3testplugin::makeFactory()
{
    return new Factory;
}

extern "C" {

/// Replaces the behaviour table with the lines "name=value" of `table`.
__attribute__((visibility("default"))) void vst3TestPluginConfigure(const char* table)
{
    configure(table ? table : "");
}

/// The log so far, one call per line; the text stays valid until the next call of this function.
__attribute__((visibility("default"))) const char* vst3TestPluginLog()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().logText.clear();
    for (const std::string& line : state().log) {
        state().logText += line + '\n';
    }
    return state().logText.c_str();
}

/// The points of the table's "count param" that processors saw since the module was loaded.
__attribute__((visibility("default"))) long vst3TestPluginCountedPoints()
{
    return countedPoints().load();
}

__attribute__((visibility("default"))) void vst3TestPluginClearLog()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().log.clear();
}

} // extern "C"
