// Stereo 256-frame blocks of our VST 3 test plug-in (quiet: gain only, no log) with 32 note events and 16
// parameter points: through the VST 3 instance's process as the host's audio context calls it, against a loop in
// the same run that fills a ProcessData by hand with the same events already converted, the same points in our
// change lists and the same transport fields, calls the plug-in's process directly and clears.
// Goal: the hosted run within 1.3× of the direct one.
#include "bench/HostedPluginBlocks.h"
#include "pluginhost/PluginAudioArea.h"
#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginRecords.h"
#include "pluginhost/vst3/Vst3EventList.h"
#include "pluginhost/vst3/Vst3Module.h"
#include "pluginhost/vst3/Vst3ParameterChanges.h"
#include "pluginhost/vst3/Vst3Plugin.h"
#include "pluginhost/vst3/Vst3PluginInstance.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace {

using namespace pluginhost;
using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr std::int32_t FRAMES = 256;
// Even indexes are note ons and odd ones note offs, so the 32 events make 16 complete notes and no
// note is left sounding when a block ends.
constexpr std::int32_t EVENTS = 32;
constexpr std::int32_t POINTS = 16;
constexpr const char* TABLE = "quiet=1\ngain=0.5\nparam count=16";

PluginHost& host()
{
    return bench::benchmarkHost(FRAMES);
}

/// The test plug-in, loaded through the VST 3 standard and configured through its own library handle.
base::core::SmartPtr<Vst3Plugin> loadTestPlugin()
{
    base::core::SmartPtr<Plugin> plugin = Vst3PluginApi::get().loadPlugin(host(), VST3_TEST_PLUGIN_BUNDLE);
    const std::string binary = Vst3Module::binaryPath(VST3_TEST_PLUGIN_BUNDLE).toUtf8();
    // dlopen of a file that is already loaded returns the same copy with one more reference, so
    // the configure call works on the globals of the loaded plug-in and not on a second set.
    void* library = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    reinterpret_cast<void (*)(const char*)>(dlsym(library, "vst3TestPluginConfigure"))(TABLE);
    return static_cast<Vst3Plugin*>(plugin.get());
}

// These small functions are the single source of both sides' input. A change here reaches the
// hosted records and the direct events alike, which keeps the two timings comparable.
std::uint8_t noteStatus(std::int32_t i) { return i % 2 == 0 ? 0x90 : 0x80; }
// A note on and the note off after it share a key because i / 2 is equal for both: i = 0 and 1
// give 48, i = 30 and 31 give 63.
std::int16_t noteKey(std::int32_t i) { return static_cast<std::int16_t>(48 + (i / 2) % 24); }
// Multiplying before dividing keeps the spacing exact: 256 / 32 puts the events 8 frames apart,
// from 0 to 248, in ascending order and inside the block.
std::int32_t noteOffset(std::int32_t i) { return i * FRAMES / EVENTS; }
// The hosted side names a parameter by its index i and the direct side by this ID. Both set the
// same parameters only while this mapping follows the order in which the plug-in lists them.
ParamID parameterId(std::int32_t i) { return i == 0 ? 7 : static_cast<ParamID>(1000 + i); }
std::int32_t pointOffset(std::int32_t i) { return i * FRAMES / POINTS; }
// The value depends on the block number, so each parameter moves from block to block: block 3 with
// i = 9 gives 12 % 10 = 2, hence 0.2. It stays within 0.0 to 0.9.
float pointValue(std::int64_t block, std::int32_t i) { return static_cast<float>((block + i) % 10) / 10.0f; }

void hosted(benchmark::State& state)
{
    base::core::SmartPtr<Vst3Plugin> plugin = loadTestPlugin();
    base::core::SmartPtr<PluginInstance> instance = plugin->createInstance(1, "");
    PluginAudioContext& context = bench::startBlocks(*instance);
    PluginTransportInfo& transport = *context.getTransportInfo();
    // The records are made once, as the direct side makes its converted events once.
    PluginMidiEvent records[EVENTS] = {};
    for (std::int32_t i = 0; i < EVENTS; ++i) {
        records[i].kind = PluginMidiEvent::MIDI_MESSAGE;
        // The narrowing is harmless as the largest offset is 248.
        records[i].sampleOffset = static_cast<std::int16_t>(noteOffset(i));
        records[i].data[0] = noteStatus(i);
        records[i].data[1] = static_cast<std::uint8_t>(noteKey(i));
        // Velocity 100 corresponds to the 100 / 127.0f that the direct side writes into its
        // converted events.
        records[i].data[2] = 100;
    }
    std::int64_t block = 0;
    for (auto _ : state) {
        // Events, points and their counts are written anew for each block inside the timed loop,
        // matching the direct side, which refills its lists there.
        std::memcpy(static_cast<void*>(context.getNoteInputEvents()), records, sizeof records);
        *context.getNoteInputCount() = EVENTS;
        for (std::int32_t i = 0; i < POINTS; ++i) {
            context.getParameterChanges()[i] = PluginParameterChange{
                pointValue(block, i), static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(pointOffset(i))};
        }
        *context.getParameterChangeCount() = POINTS;
        transport.samplePosition = static_cast<std::uint64_t>(block * FRAMES);
        // At 120 beats per minute and 48 kHz a beat lasts 24,000 samples: block 375 starts at
        // sample 96,000, which is beat 4.0.
        transport.positionInBeats = static_cast<double>(block * FRAMES) / 24000.0;
        benchmark::DoNotOptimize(context.process(FRAMES, true, true));
        // Reading the last output sample keeps the compiler from treating the processed audio as
        // unused.
        benchmark::DoNotOptimize(context.getOutputChannels()[0][FRAMES - 1]);
        ++block;
    }
    // Processing ends before the instance is closed, the reverse of how it was started.
    context.stopProcessing();
    instance->close();
}

void direct(benchmark::State& state)
{
    base::core::SmartPtr<Vst3Plugin> plugin = loadTestPlugin();
    const Fuid classId = *Fuid::fromString(plugin->selectClass("").toUtf8());
    void* made = nullptr;
    // The factory hands over a reference through made, which the release of component at the end
    // gives back.
    plugin->getFactory()->createInstance(classId.data(), IComponent::iid.data(), &made);
    auto* component = static_cast<IComponent*>(made);
    component->initialize(nullptr);
    IAudioProcessor* processor = queryVst3Interface<IAudioProcessor>(component);
    ProcessSetup setup{kRealtime, kSample32, FRAMES, 48000.0};
    // VST 3 fixes this order: the setup is given while the component is inactive, then it is
    // activated, and processing is switched on last. The end of this function undoes the steps in
    // reverse.
    processor->setupProcessing(setup);
    component->setActive(true);
    processor->setProcessing(true);

    // One allocation holds four planes of 256 floats: the inputs begin at 0 and 256, the outputs
    // at 512 and 768. The bus structures below keep pointers into it, so the vector must not be
    // resized.
    std::vector<float> buffers(4 * FRAMES, 0.25f);
    float* inputChannels[2] = {buffers.data(), buffers.data() + FRAMES};
    float* outputChannels[2] = {buffers.data() + 2 * FRAMES, buffers.data() + 3 * FRAMES};
    AudioBusBuffers inputs{2, 0, {inputChannels}};
    AudioBusBuffers outputs{2, 0, {outputChannels}};
    // The four lists are reference-counted objects, given up through release at the end and not
    // through delete.
    auto* inputEvents = new Vst3EventList(EVENTS);
    auto* outputEvents = new Vst3EventList(EVENTS);
    auto* inputChanges = new Vst3ParameterChanges;
    auto* outputChanges = new Vst3ParameterChanges;
    Event converted[EVENTS] = {};
    for (std::int32_t i = 0; i < EVENTS; ++i) {
        Event& event = converted[i];
        event.sampleOffset = noteOffset(i);
        if (noteStatus(i) == 0x90) {
            event.type = Event::kNoteOnEvent;
            // The key doubles as the note ID, so the note off that follows can be matched to this
            // note. The field order differs between the two event kinds: a note off has its
            // velocity third and its tuning last.
            event.noteOn = {0, noteKey(i), 0.0f, 100 / 127.0f, -1, noteKey(i)};
        } else {
            event.type = Event::kNoteOffEvent;
            event.noteOff = {0, noteKey(i), 100 / 127.0f, noteKey(i), 0.0f};
        }
    }
    ProcessContext processContext{};
    // The pointers and bus counts are filled in once. Inside the loop just the contents of the
    // lists, the transport and the frame count change.
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inputs;
    data.outputs = &outputs;
    data.inputParameterChanges = inputChanges;
    data.outputParameterChanges = outputChanges;
    data.inputEvents = inputEvents;
    data.outputEvents = outputEvents;
    data.processContext = &processContext;
    std::int64_t block = 0;
    for (auto _ : state) {
        for (Event& event : converted) {
            inputEvents->addEvent(event);
        }
        for (std::int32_t i = 0; i < POINTS; ++i) {
            int32 index = 0;
            // The list returns the queue for this ID and the point is added to that queue. Both
            // calls report a position through index, which nobody reads here.
            inputChanges->addParameterData(parameterId(i), index)->addPoint(pointOffset(i), pointValue(block, i),
                                                                           index);
        }
        processContext.state = 0x2E02;
        processContext.tempo = 120.0;
        processContext.sampleRate = 48000.0;
        processContext.timeSigNumerator = 4;
        processContext.timeSigDenominator = 4;
        processContext.systemTime = 0;
        processContext.projectTimeSamples = block * FRAMES;
        processContext.projectTimeMusic = static_cast<double>(block * FRAMES) / 24000.0;
        processContext.barPositionMusic = 0.0;
        processContext.cycleStartMusic = 0.0;
        processContext.cycleEndMusic = 0.0;
        data.numSamples = FRAMES;
        inputs.silenceFlags = 0;
        benchmark::DoNotOptimize(processor->process(data));
        benchmark::DoNotOptimize(outputChannels[0][FRAMES - 1]);
        // Without clearing, the lists would grow from block to block: the second block would carry
        // 64 events instead of 32.
        inputEvents->clear();
        outputEvents->clear();
        inputChanges->clear();
        outputChanges->clear();
        ++block;
    }
    processor->setProcessing(false);
    component->setActive(false);
    component->terminate();
    // The casts give the initializer list one common element type, since the event lists and the
    // change lists are different classes.
    for (FUnknown* object : {static_cast<FUnknown*>(inputEvents), static_cast<FUnknown*>(outputEvents),
                             static_cast<FUnknown*>(inputChanges), static_cast<FUnknown*>(outputChanges)}) {
        object->release();
    }
    // The processor interface has its own reference from the query, so it is released separately
    // from the component.
    processor->release();
    component->release();
}

BENCHMARK(direct);
BENCHMARK(hosted);

} // namespace
