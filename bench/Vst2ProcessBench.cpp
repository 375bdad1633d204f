// Stereo 256-frame blocks of Debian's dpf-plugins-vst plug-ins through the VST 2 instance's process, as the
// host's audio context calls it, against the same file driven directly in the same run: 3BandEQ with 8
// parameter changes per block (setParameter calls on the direct side), Kars with 64 MIDI events per block (a
// VstEvents list built by the benchmark), both with a VstTimeInfo the direct side fills itself.
// Goal: each hosted run within 1.1× of its direct run. Skipped when the package is absent.
#include "bench/HostedPluginBlocks.h"
#include "pluginhost/PluginAudioArea.h"
#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginRecords.h"
#include "pluginhost/vst2/Vst2Plugin.h"
#include "pluginhost/vst2/Vst2PluginInstance.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace pluginhost;

constexpr std::int32_t FRAMES = 256;
constexpr std::int32_t CHANGES = 8;
constexpr std::int32_t EVENTS = 64;

// Returns an empty string when the file is missing or unreadable, which the callers take as the
// sign to skip the run.
std::string pluginPath(const char* name)
{
    const std::string path = std::string("/usr/lib/vst/") + name + "-vst.so";
    return access(path.c_str(), R_OK) == 0 ? path : std::string();
}

PluginHost& host()
{
    return bench::benchmarkHost(FRAMES);
}

/// The note messages of a block: note-ons and note-offs in turn, spread over the block.
std::uint8_t noteStatus(std::int32_t i) { return i % 2 == 0 ? 0x90 : 0x80; }
// i / 2 gives a note-on and the note-off after it the same key: messages 6 and 7 both get 48 + 3 =
// 51. Keys run from 48 to 71, then start over at message 48.
std::uint8_t noteKey(std::int32_t i) { return static_cast<std::uint8_t>(48 + (i / 2) % 24); }
// Four frames apart with these constants: message 1 falls on frame 4 and message 63 on frame 252,
// so offsets ascend and stay inside the block.
std::int32_t noteOffset(std::int32_t i) { return i * FRAMES / EVENTS; }

// The instrument flag chooses the block's input, notes or parameter changes. The input is written
// inside the timed loop here and in direct, so both sides pay for making it.
void hosted(benchmark::State& state, const char* name, bool instrument)
{
    const std::string path = pluginPath(name);
    if (path.empty()) {
        state.SkipWithError("dpf-plugins-vst is not installed");
        return;
    }
    base::core::SmartPtr<Plugin> plugin = Vst2PluginApi::get().loadPlugin(host(), path.c_str());
    base::core::SmartPtr<PluginInstance> instance = plugin->createInstance(1, "");
    PluginAudioContext& context = bench::startBlocks(*instance);
    PluginTransportInfo& transport = *context.getTransportInfo();
    // The cast holds because the plug-in was loaded through Vst2PluginApi. The count must be above
    // zero for an effect, as the parameter index below is taken modulo it.
    const std::int32_t parameters = static_cast<Vst2PluginInstance&>(*instance).getEffect()->numParams;
    std::int64_t block = 0;
    for (auto _ : state) {
        if (instrument) {
            PluginMidiEvent* events = context.getNoteInputEvents();
            // Each event is built from zero and copied whole, so no byte of the previous block's
            // event is left in the slot.
            for (std::int32_t i = 0; i < EVENTS; ++i) {
                PluginMidiEvent event{};
                event.kind = PluginMidiEvent::MIDI_MESSAGE;
                event.sampleOffset = static_cast<std::int16_t>(noteOffset(i));
                event.data[0] = noteStatus(i);
                event.data[1] = noteKey(i);
                event.data[2] = 100;
                std::memcpy(static_cast<void*>(events + i), &event, sizeof event);
            }
            *context.getNoteInputCount() = EVENTS;
        } else {
            for (std::int32_t i = 0; i < CHANGES; ++i) {
                // The value moves with the block, so a parameter is not set to the same number
                // twice running: change 4 carries 0.7 in block 3 and 0.8 in block 4. Offsets go
                // from 0 to 112 in steps of 16.
                context.getParameterChanges()[i] = PluginParameterChange{
                    static_cast<float>((block + i) % 10) / 10.0f, static_cast<std::uint16_t>(i % parameters),
                    static_cast<std::uint16_t>(i * 16)};
            }
            *context.getParameterChangeCount() = CHANGES;
        }
        transport.samplePosition = static_cast<std::uint64_t>(block * FRAMES);
        // 24000 samples a beat is 120 beats a minute at 48000 Hz, the tempo direct states: block
        // 375 starts at sample 96000, beat 4.
        transport.positionInBeats = static_cast<double>(block * FRAMES) / 24000.0;
        benchmark::DoNotOptimize(context.process(FRAMES, true, true));
        benchmark::DoNotOptimize(context.getOutputChannels()[0][FRAMES - 1]);
        ++block;
    }
    context.stopProcessing();
    instance->close();
}

// At namespace scope because the host callback is a plain function without captures, and the
// plug-in reads the struct through the pointer it returns.
vst2::VstTimeInfo directTime{};

// Answers the four questions it knows and returns 0 to the rest. Version 2400 stands for VST 2.4;
// rate and block size must agree with what direct sends through the dispatcher.
vst2::VstIntPtr directHost(vst2::AEffect*, vst2::VstInt32 opcode, vst2::VstInt32, vst2::VstIntPtr, void*, float)
{
    switch (opcode) {
    case vst2::audioMasterVersion:
        return 2400;
    case vst2::audioMasterGetSampleRate:
        return 48000;
    case vst2::audioMasterGetBlockSize:
        return FRAMES;
    case vst2::audioMasterGetTime:
        return reinterpret_cast<vst2::VstIntPtr>(&directTime);
    default:
        return 0;
    }
}

void direct(benchmark::State& state, const char* name, bool instrument)
{
    const std::string path = pluginPath(name);
    if (path.empty()) {
        state.SkipWithError("dpf-plugins-vst is not installed");
        return;
    }
    // RTLD_NOW resolves the library's symbols at load, so no lazy binding falls into the timed
    // loop; RTLD_LOCAL keeps them out of later lookups by other libraries.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* found = dlsym(library, "VSTPluginMain");
    // Older plug-ins export their entry point as main, so that name is tried when VSTPluginMain is
    // absent.
    const auto entry = reinterpret_cast<vst2::VstPluginMainProc>(found != nullptr ? found : dlsym(library, "main"));
    vst2::AEffect* effect = entry(&directHost);
    // Covers the calls that carry no pointer; the event list needs one and goes to the dispatcher
    // directly.
    const auto dispatch = [effect](vst2::VstInt32 opcode, vst2::VstIntPtr value = 0, float opt = 0.0f) {
        return effect->dispatcher(effect, opcode, 0, value, nullptr, opt);
    };
    // Rate and block size are set while the plug-in is still switched off, then it is resumed and
    // processing starts. The calls after the loop undo this in reverse order.
    dispatch(vst2::effOpen);
    dispatch(vst2::effSetSampleRate, 0, 48000.0f);
    dispatch(vst2::effSetBlockSize, FRAMES);
    dispatch(vst2::effMainsChanged, 1);
    dispatch(vst2::effStartProcess);
    // One allocation cut into four channels of 256 floats: the inputs at 0 and 256, starting as
    // silence, the outputs at 512 and 768. The other pointers in both arrays are null.
    std::vector<float> buffers(4 * FRAMES, 0.0f);
    float* inputs[128] = {buffers.data(), buffers.data() + FRAMES};
    float* outputs[128] = {buffers.data() + 2 * FRAMES, buffers.data() + 3 * FRAMES};
    std::vector<vst2::VstMidiEvent> events(EVENTS);
    // VstEvents ends in a short array, so raw bytes are sized for the header and 64 pointers; the
    // loop decays that array to a pointer to index beyond its declared length.
    std::vector<char> listBytes(offsetof(vst2::VstEvents, events) + sizeof(vst2::VstEvent*) * EVENTS);
    auto* list = reinterpret_cast<vst2::VstEvents*>(listBytes.data());
    std::int64_t block = 0;
    for (auto _ : state) {
        if (instrument) {
            for (std::int32_t i = 0; i < EVENTS; ++i) {
                vst2::VstMidiEvent& event = events[static_cast<std::size_t>(i)];
                event = vst2::VstMidiEvent{};
                event.type = vst2::kVstMidiType;
                event.byteSize = sizeof event;
                event.deltaFrames = noteOffset(i);
                event.midiData[0] = static_cast<char>(noteStatus(i));
                event.midiData[1] = static_cast<char>(noteKey(i));
                event.midiData[2] = 100;
                (+list->events)[i] = reinterpret_cast<vst2::VstEvent*>(&event);
            }
            list->numEvents = EVENTS;
            // The events go in before processReplacing, as their deltaFrames count from the start
            // of the block processed next.
            effect->dispatcher(effect, vst2::effProcessEvents, 0, 0, list, 0.0f);
        } else {
            for (std::int32_t i = 0; i < CHANGES; ++i) {
                effect->setParameter(effect, i % effect->numParams, static_cast<float>((block + i) % 10) / 10.0f);
            }
        }
        // Filled afresh each block before processing, since the plug-in may ask for the time from
        // inside processReplacing.
        directTime = vst2::VstTimeInfo{};
        directTime.samplePos = static_cast<double>(block * FRAMES);
        directTime.sampleRate = 48000;
        directTime.ppqPos = static_cast<double>(block * FRAMES) / 24000.0;
        directTime.tempo = 120;
        directTime.timeSigNumerator = 4;
        directTime.timeSigDenominator = 4;
        directTime.flags = 0x3F80 | vst2::kVstTransportPlaying;
        effect->processReplacing(effect, inputs, outputs, FRAMES);
        benchmark::DoNotOptimize(outputs[0][FRAMES - 1]);
        ++block;
    }
    dispatch(vst2::effStopProcess);
    dispatch(vst2::effMainsChanged, 0);
    dispatch(vst2::effClose);
    // Comes last: the effect's code lives in the library, so it must be closed before the unload.
    dlclose(library);
}

void eqHosted(benchmark::State& state) { hosted(state, "3BandEQ", false); }
void eqDirect(benchmark::State& state) { direct(state, "3BandEQ", false); }
void karsHosted(benchmark::State& state) { hosted(state, "Kars", true); }
void karsDirect(benchmark::State& state) { direct(state, "Kars", true); }

// The hosted and direct runs of a plug-in pass the same name and flag; a changed pair would no
// longer compare like with like.
BENCHMARK(eqDirect);
BENCHMARK(eqHosted);
BENCHMARK(karsDirect);
BENCHMARK(karsHosted);

} // namespace
