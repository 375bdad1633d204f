// A root module's block beside its yardsticks in the same run:
// - 64 trivial components run straight, against a plain loop calling the same 64 process functions: goal, the
//   module within 1.2 times the loop;
// - 8 playing voices through 4 per-voice atoms of about 10 µs per voice and atom, on a 4-worker "audio" pool:
//   "parallel_voices" against "straight"; goal, parallel at least 2.5 times faster.
// Run on at least as many cores as the pool has workers, or the scaling is capped by the cores.
#include "engine/devices/ModuleNodes.h"

#include "engine/node/AtomNode.h"
#include "engine/node/RetiredProcessors.h"

#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include "bench/BenchWork.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using kst::core::PluginRootGenericModuleNode;
using kst::core::RootGenericModuleNode;

using bench::iterationsPerMicrosecond;
using bench::work;

// The body is one counter increment kept alive by DoNotOptimize, so the time measured per entry is
// nearly all the cost of reaching and calling it.
class TrivialNode final : public kst::core::ComponentNode {
public:
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override
    {
        return engine::ProcessableAndProcessFunc::of(this, &TrivialNode::process);
    }

private:
    void process(const engine::Context*) { benchmark::DoNotOptimize(++mRuns); }

    std::uint64_t mRuns = 0;
};

/// About 10 µs of work per run.
class WorkProcessor final : public engine::FixedPortsProcessor<WorkProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 0;
    static constexpr std::uint32_t OUTPORT_COUNT = 0;

    // The iteration count is fixed at construction and truncated to a whole number: at 250.55
    // iterations per microsecond, a run does 2505.
    explicit WorkProcessor(const engine::ProcessorPortLayout&)
        : mIterations(static_cast<std::int64_t>(10.0 * iterationsPerMicrosecond()))
    {
    }
    engine::Inport* getInport(std::uint32_t) override { return nullptr; }
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override
    {
        return engine::ProcessableAndProcessFunc::of(this, &WorkProcessor::process);
    }

private:
    // Each run starts from the value the last one left. That value is a member, so processors of
    // different voices write to no common variable here.
    void process(const engine::Context*) { mValue = work(mIterations, mValue); }

    const std::int64_t mIterations;
    double mValue = 1.0;
};

// Sets an atom up through its message handler: one description, one processor per voice made by
// the description's creator, then both handed over in PROCESSORS_MESSAGE.
std::unique_ptr<kst::core::AtomNode> newWorkAtom(std::uint32_t voices)
{
    auto node = std::make_unique<kst::core::AtomNode>();
    auto* description = new kst::core::ProcessorDescription();
    description->creator = &engine::ProcessorCreatorSingleton<WorkProcessor>::instance();
    auto* processors = new kst::core::ProcessorList();
    for (std::uint32_t voice = 0; voice < voices; ++voice) {
        processors->push_back(description->creator->create(description->portLayout()));
    }
    kst::core::ProcessorsArguments arguments(description, processors);
    // The same number as the list has processors, so voice indices 0 to voices - 1 each have one.
    node->setVoiceCount(voices);
    node->handleMessage(kst::core::AtomNode::PROCESSORS_MESSAGE, &arguments);
    return node;
}

// Passing the current size as the index appends, so the list keeps the order in which the nodes
// were added.
void addToList3(RootGenericModuleNode& module, kst::core::ComponentNode& node)
{
    module.addChildNode(RootGenericModuleNode::COMPONENTS_TO_EXECUTE_LIST, &node,
                        module.getComponentsToExecute().size());
}

/// A running module's block: the first block relinks and builds the flat list.
void runBlock(RootGenericModuleNode& module, const engine::Context& context)
{
    // The function is asked for anew on every block, so this lookup counts towards the module's
    // time.
    module.getProcessFunc()(&context);
}

constexpr std::size_t TRIVIAL_ENTRIES = 64;

// Both variants build the same module and nodes and run the same first block; only the branch
// taken in the timed loop differs.
void trivialEntries(benchmark::State& state, bool throughModule)
{
    engine::tests::TestEngine engine(256, 48000.0);
    // Declared before the module, so the module is destroyed first, while its child nodes still
    // exist.
    std::vector<std::unique_ptr<TrivialNode>> nodes;
    PluginRootGenericModuleNode module(nullptr);
    std::vector<engine::ProcessableAndProcessFunc> functions;
    for (std::size_t i = 0; i < TRIVIAL_ENTRIES; ++i) {
        nodes.push_back(std::make_unique<TrivialNode>());
        addToList3(module, *nodes.back());
        // Fetched once here, so the plain loop pays for the calls but not for looking the
        // functions up.
        functions.push_back(nodes.back()->getProcessFunc());
    }
    module.initialize();
    engine::Context context;
    context.blockFrames = 256;
    // Run untimed, so that the one-off building stays out of the measured iterations.
    runBlock(module, context);
    for (auto _ : state) {
        if (throughModule) {
            runBlock(module, context);
        } else {
            for (const engine::ProcessableAndProcessFunc& function : functions) {
                // The null test is part of the yardstick: the loop pays for it once per entry.
                if (!function.isNull()) {
                    function(&context);
                }
            }
        }
    }
    // Counts components, not blocks, so the reported rate can be read per entry: 64 items for each
    // iteration.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(TRIVIAL_ENTRIES));
}

void BM_TrivialEntriesPlainLoop(benchmark::State& state)
{
    trivialEntries(state, false);
}
BENCHMARK(BM_TrivialEntriesPlainLoop);

void BM_TrivialEntriesModule(benchmark::State& state)
{
    trivialEntries(state, true);
}
BENCHMARK(BM_TrivialEntriesModule);

// One block is 8 voices × 4 atoms = 32 processor runs of about 10 µs, so about 320 µs straight
// and, split evenly over 4 workers, about 80 µs.
void voices(benchmark::State& state, std::int32_t strategy)
{
    constexpr std::uint32_t VOICES = 8;
    engine::tests::TestEngine engine(256, 48000.0);
    // Made for both strategies, so that the two runs differ in nothing but the strategy value.
    engine.setAudioPool(std::make_unique<base::core::ThreadPool>("audio", 4, base::core::Thread::NORMAL));
    std::vector<std::unique_ptr<kst::core::AtomNode>> atoms;
    PluginRootGenericModuleNode module(nullptr);
    module.setVoiceCount(VOICES);
    module.setProcessingStrategy(strategy);
    for (int entry = 0; entry < 4; ++entry) {
        atoms.push_back(newWorkAtom(VOICES));
        addToList3(module, *atoms.back());
    }
    module.initialize();
    // Every voice gets the same state before the first block, so all eight are set alike when the
    // timing starts.
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        module.setVoiceState(voice, 3);
    }
    engine::Context context;
    context.blockFrames = 256;
    runBlock(module, context);
    for (auto _ : state) {
        runBlock(module, context);
    }
    state.SetItemsProcessed(state.iterations() * VOICES * 4);
    // The instance is shared by the whole process and this function runs several times in it, so
    // it is emptied at the end of each run.
    kst::core::RetiredProcessors::instance().deleteRetired();
}

void BM_VoicesStraight(benchmark::State& state)
{
    voices(state, RootGenericModuleNode::STRAIGHT);
}
// Wall-clock time is used for both strategies, because CPU time of the calling thread would leave
// out work done on the pool's threads.
BENCHMARK(BM_VoicesStraight)->UseRealTime();

void BM_VoicesParallel(benchmark::State& state)
{
    voices(state, RootGenericModuleNode::PARALLEL_VOICES);
}
BENCHMARK(BM_VoicesParallel)->UseRealTime();

} // namespace
