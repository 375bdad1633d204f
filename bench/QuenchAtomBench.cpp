// The Quench atom's block against the compiled code alone: a node of 8 voice processors running a component
// with 2 audio inputs and outputs and 1 event input and output (32 events a block) at 256 frames, beside 8 calls
// of the same compiled process entry with pointers and views prepared once, each voice with its own instance and
// outputs. Timed in turns in one benchmark (bench/PairedRatio.h); the goal is a ratio within 1.2.
#include "engine/atoms/QuenchAtomNode.h"
#include "engine/atoms/QuenchAtomProcessor.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/ProcessorList.h"
#include "engine/node/RetiredProcessors.h"

#include "quench/ComponentInterface.h"
#include "quench/Jit.h"
#include "quench/JitProgram.h"
#include "quench/LlvmStartup.h"

#include "bench/PairedRatio.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

using base::core::SmartPtr;
using quench::ComponentInterface;
using quench::EventPortRecord;

// The component is compiled for this block size, and the harness, the context and the reference's
// output buffers use it too. A change here reaches both sides together.
constexpr std::uint32_t FRAMES = 256;
constexpr std::uint32_t VOICES = 8;
// The event source, the node's port kinds and the reference's output buffers share this one code,
// so both sides handle records of the same layout.
constexpr std::int32_t EVENT_CODE = 0x8000 + 4;
constexpr std::uint16_t EVENTS = 32;
constexpr int BATCH = 16;

// Compiles the intermediate code named by the build and hands back the component both sides run. A
// compile that fails, or a lookup with neither component nor task, throws, so the benchmark can't
// time an empty block.
SmartPtr<ComponentInterface> compileMix()
{
    // LLVM is started before the Jit is constructed. The Jit is reached through a static pointer
    // and not deleted, so no destructor of it runs at exit.
    quench::startLlvm();
    static quench::Jit* const jit = new quench::Jit();
    std::ifstream file(QUENCH_ATOM_BENCH_MIX_IR);
    std::ostringstream text;
    text << file.rdbuf();
    quench::JitProgram program;
    program.llvmIr = text.str();
    program.constructorSymbol = "mix_ctor";
    program.destructorSymbol = "mix_dtor";
    program.sizeofSymbol = "mix_sizeof";
    program.processSymbol = "mix_process";
    program.sampleRate = 48000;
    program.blockSize = FRAMES;
    // Port numbers follow the order of connectInport below: audio at 0 and 1, events at 2. Outputs
    // are numbered from 0 again.
    program.audioInputs = {{0, 1, 0, false}, {1, 1, 0, false}};
    program.audioOutputs = {{0, 1, 0, false}, {1, 1, 0, false}};
    program.eventInputs = {{2, 0, 8, false}};
    program.eventOutputs = {{2, 0, 8, false}};
    program.name = "mix";
    quench::Jit::Lookup lookup = jit->getOrCompile(program);
    // The lookup may answer with a finished component or with a task still to wait for. The wait
    // is reached only without a component, and the null test before it guards a lookup that has
    // neither.
    if (lookup.component == nullptr && (lookup.task == nullptr || lookup.task->wait() != quench::JitTask::COMPILED)) {
        throw std::runtime_error("the benchmark's component did not compile");
    }
    return lookup.component != nullptr ? lookup.component : lookup.task->getComponent();
}

// Makes one instance for each voice. It is called twice, for the node and for the reference, so
// neither side runs on the other's instances.
SmartPtr<kst::common_atoms::QuenchInstanceList> instancesOf(const ComponentInterface& component)
{
    SmartPtr<kst::common_atoms::QuenchInstanceList> list(new kst::common_atoms::QuenchInstanceList());
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        // Voice 0 comes from the component and voices 1 to 7 from voice 0's instance. The choice
        // also keeps front() from being called on the empty list.
        list->instances.push_back(voice == 0 ? ComponentInterface::createInstance(component)
                                             : ComponentInterface::createVoice(*list->instances.front()));
    }
    return list;
}

/// One voice of the reference: its instance, outputs and views, prepared once.
struct DirectVoice {
    SmartPtr<ComponentInterface> instance;
    // The buffers come from AudioBuffer::allocate and are released with std::free, hence the
    // deleter in the type.
    std::unique_ptr<engine::AudioBuffer, decltype(&std::free)> sum{nullptr, &std::free};
    std::unique_ptr<engine::AudioBuffer, decltype(&std::free)> difference{nullptr, &std::free};
    std::unique_ptr<engine::EventBufferBase> events;
    // These pointers and the event view below refer to memory owned by the members above, so the
    // buffers must stay in place for as long as the voice is run.
    void* outputs[2] = {};
    EventPortRecord eventOutput{};
};

void BM_QuenchAtomBlockAgainstTheCompiledEntry(benchmark::State& state)
{
    engine::tests::ProcessorHarness harness({48000.0, FRAMES, 0});
    engine::Context& context = harness.getContext();
    context.blockFrames = FRAMES;
    engine::AudioOutport& a = harness.addAudioSource(1, {});
    engine::AudioOutport& b = harness.addAudioSource(1, {});
    engine::EventOutport& events = harness.addEventSource(EVENT_CODE);
    // Two opposite ramps: at k = 64, a holds 0.25 and b 0.75. Each pair adds up to 1.
    for (std::uint32_t k = 0; k < FRAMES; ++k) {
        a.getBuffer()->getSamples()[k] = static_cast<float>(k) / FRAMES;
        b.getBuffer()->getSamples()[k] = 1.0f - static_cast<float>(k) / FRAMES;
    }
    a.getBuffer()->setStride(1);
    b.getBuffer()->setStride(1);
    events.getBuffer()->reserve(EVENTS);
    // Each record starts with its position shifted left by 8 bits. The positions are 8 apart, from
    // 0 to 31 * 8 = 248, so the 32 events spread evenly over the 256 frames.
    for (std::uint16_t k = 0; k < EVENTS; ++k) {
        *static_cast<std::int32_t*>(events.getBuffer()->appendRecord()) = (k * 8) << 8;
    }

    const SmartPtr<ComponentInterface> mix = compileMix();
    const auto& creator = engine::ProcessorCreatorSingleton<kst::common_atoms::QuenchAtomProcessor>::instance();
    const std::int32_t kinds[] = {0, 0, EVENT_CODE};
    auto* description = new kst::core::ProcessorDescription();
    description->inportKinds = kst::core::PortKinds(kinds, 3);
    description->outportKinds = kst::core::PortKinds(kinds, 3);
    description->creator = &creator;
    auto* processors = new kst::core::ProcessorList();
    // Each processor is created with the voice count and its own index, from the same port layout.
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        processors->push_back(creator.create(description->portLayout(), {VOICES, static_cast<std::int32_t>(voice)}));
    }
    kst::common_atoms::QuenchAtomNode node(nullptr);
    node.setVoiceCount(VOICES);
    kst::core::ProcessorsArguments installed(description, processors);
    node.handleMessage(kst::core::AbstractAtomNode::PROCESSORS_MESSAGE, &installed);
    node.connectInport(0, &a);
    node.connectInport(1, &b);
    node.connectInport(2, &events);
    kst::common_atoms::QuenchInstancesArguments instances(instancesOf(*mix));
    node.handleMessage(kst::common_atoms::QuenchAtomNode::INSTALL_MESSAGE, &instances);
    // Clears the retired list after the two install messages, so that this work is done before the
    // timing starts.
    kst::core::RetiredProcessors::instance().deleteRetired();

    const SmartPtr<kst::common_atoms::QuenchInstanceList> direct = instancesOf(*mix);
    std::vector<DirectVoice> voices(VOICES);
    const void* inputs[2] = {a.getBuffer()->getSamples(), b.getBuffer()->getSamples()};
    // One view serves all the reference's voices. It is taken after the events are appended
    // because it copies the count, 32, and the address of the first record as they stand now.
    EventPortRecord eventInput{};
    eventInput.data = events.getBuffer()->getRecord(0);
    eventInput.count = events.getBuffer()->getCount();
    eventInput.capacity = events.getBuffer()->getCapacity();
    eventInput.elementSize = events.getBuffer()->getElementSize();
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        DirectVoice& v = voices[voice];
        v.instance = direct->instances[voice];
        v.sum.reset(engine::AudioBuffer::allocate(FRAMES, 1));
        v.difference.reset(engine::AudioBuffer::allocate(FRAMES, 1));
        v.events = engine::createEventBuffer(EVENT_CODE, 512);
        v.outputs[0] = v.sum->getSamples();
        v.outputs[1] = v.difference->getSamples();
        v.eventOutput.data = v.events->getRecord(0);
        // The compiled code gets the processor's own grow function, with the buffer that it acts
        // on, so an output that fills up is handled as in the node.
        v.eventOutput.grow = &kst::common_atoms::QuenchAtomProcessor::growEventBuffer;
        v.eventOutput.buffer = v.events.get();
        v.eventOutput.capacity = v.events->getCapacity();
        v.eventOutput.elementSize = v.events->getElementSize();
    }
    // The entry is fetched once, outside the timed part. The voices share this code and differ
    // only in instance memory and outputs.
    const ComponentInterface::ProcessFunc process = mix->getDescriptor().process;

    // The node's block comes first and the reference second, both on the same source buffers.
    bench::measurePaired(
        state, BATCH, [&] { node.runIfChosen(&context); },
        [&] {
            for (DirectVoice& v : voices) {
                std::uint64_t mask = 0;
                // The view outlives the block, so its count must go back to 0. Otherwise each call
                // would start with the count left by the one before.
                v.eventOutput.count = 0;
                benchmark::DoNotOptimize(process(v.instance->getInstanceMemory(), inputs, 0, v.outputs, &mask,
                                                 &eventInput, &v.eventOutput));
            }
        },
        [] {});
    // Read from voice 0 after the last block. A figure of 0 would show that the node had run
    // without putting out events.
    state.counters["events_out"] =
        static_cast<kst::common_atoms::QuenchAtomProcessor*>(node.getProcessors()[0])->getEventOutputViews()[0].count;
}

BENCHMARK(BM_QuenchAtomBlockAgainstTheCompiledEntry)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

} // namespace
