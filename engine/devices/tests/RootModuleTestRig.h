// engine/devices/tests/RootModuleTestRig.h — a device contents node as a device runs it, without its document: an
// engine of 48 kHz and 256-frame blocks with an "audio" pool of its own, an audio out-port proxy fed by hand from
// a buffer whose constant level the test sets, probes that record what the module asks of its components, and
// per-voice atoms whose processors record (voice, entry, thread) for each run. Nothing a probe or a voice
// processor records while processing allocates.
#pragma once

#include "engine/devices/ModuleNodes.h"
#include "engine/devices/ProxyPortComponentNodes.h"

#include "engine/node/AtomNode.h"
#include "engine/node/RetiredProcessors.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include "base/core/ThreadPool.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kst::devices_test {

constexpr std::uint32_t BLOCK_FRAMES = 256;
constexpr double SAMPLE_RATE = 48000.0;

/// One processing step recorded from any thread: which entry ran for which voice (-1 for a whole component), and
/// where. Fixed room, so recording never allocates.
struct RunRecord {
    int entry;
    int voice;
    std::thread::id thread;
};

class RunRecords {
public:
    static constexpr std::size_t CAPACITY = 1 << 16;

    void record(int entry, int voice) noexcept
    {
        const std::size_t slot = mCount.fetch_add(1, std::memory_order_relaxed);
        if (slot < CAPACITY) {
            mRecords[slot] = {entry, voice, std::this_thread::get_id()};
        }
    }
    std::vector<RunRecord> take()
    {
        const std::size_t count = std::min(mCount.exchange(0), CAPACITY);
        return {mRecords.begin(), mRecords.begin() + static_cast<std::ptrdiff_t>(count)};
    }

private:
    std::array<RunRecord, CAPACITY> mRecords{};
    std::atomic<std::size_t> mCount{0};
};

/// A component that records its calls; whether it has a process function and whether that function keeps the
/// module awake are set per test.
class Probe final : public core::ComponentNode {
public:
    Probe(int id, RunRecords& runs, std::vector<std::string>& calls) : mId(id), mRuns(runs), mCalls(calls) {}

    bool runs = true;
    bool keepAwake = false;

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override
    {
        return runs ? engine::ProcessableAndProcessFunc::of(this, &Probe::process)
                    : engine::ProcessableAndProcessFunc();
    }
    void start() override
    {
        ComponentNode::start();
        mCalls.push_back("start " + std::to_string(mId));
    }
    void stop() override
    {
        ComponentNode::stop();
        mCalls.push_back("stop " + std::to_string(mId));
    }
    void startVoice(std::uint32_t voice) override
    {
        mCalls.push_back("startVoice " + std::to_string(mId) + " " + std::to_string(voice));
    }
    void stopVoice(std::uint32_t voice) override
    {
        mCalls.push_back("stopVoice " + std::to_string(mId) + " " + std::to_string(voice));
    }
    void clearAllBuffers() override { mCalls.push_back("clear " + std::to_string(mId)); }

private:
    void process(const engine::Context*)
    {
        setKeepsParentAwake(keepAwake);
        mRuns.record(mId, -1);
    }

    const int mId;
    RunRecords& mRuns;
    std::vector<std::string>& mCalls;
};

/// The processor of one voice of a per-voice atom: records (entry, voice) when it runs. The entry and the records
/// are set before the processors are made.
class VoiceProcessor final : public engine::FixedPortsProcessor<VoiceProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 0;
    static constexpr std::uint32_t OUTPORT_COUNT = 0;
    static inline int sEntry = 0;
    static inline int sVoice = 0;
    static inline RunRecords* sRuns = nullptr;
    /// Called in every run when set: a place for a test to delay a worker.
    static inline void (*sDelay)() = nullptr;

    explicit VoiceProcessor(const engine::ProcessorPortLayout&) : mEntry(sEntry), mVoice(sVoice++), mRuns(sRuns) {}

    engine::Inport* getInport(std::uint32_t) override { return nullptr; }
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override
    {
        return engine::ProcessableAndProcessFunc::of(this, &VoiceProcessor::process);
    }

private:
    void process(const engine::Context*)
    {
        if (sDelay != nullptr) {
            sDelay();
        }
        mRuns->record(mEntry, mVoice);
    }

    const int mEntry;
    const int mVoice;
    RunRecords* const mRuns;
};

/// An atom node of voices processors that record entry.
inline std::unique_ptr<core::AtomNode> newVoiceAtom(int entry, std::uint32_t voices, RunRecords& runs)
{
    VoiceProcessor::sEntry = entry;
    VoiceProcessor::sVoice = 0;
    VoiceProcessor::sRuns = &runs;
    auto node = std::make_unique<core::AtomNode>();
    auto* description = new core::ProcessorDescription();
    description->creator = &engine::ProcessorCreatorSingleton<VoiceProcessor>::instance();
    auto* processors = new core::ProcessorList();
    for (std::uint32_t voice = 0; voice < voices; ++voice) {
        processors->push_back(description->creator->create(description->portLayout()));
    }
    core::ProcessorsArguments arguments(description, processors);
    node->setVoiceCount(voices);
    node->handleMessage(core::AtomNode::PROCESSORS_MESSAGE, &arguments);
    return node;
}

/// Hands a message to node as the audio thread does, then frees its values.
inline void deliver(core::EngineObjectNode& node, std::uint32_t messageId, engine::Arguments* arguments = nullptr)
{
    const std::unique_ptr<engine::Arguments> owned(arguments);
    node.handleMessage(messageId, owned.get());
}

inline engine::Arguments* doubleArgument(double value)
{
    auto* arguments = new engine::Arguments;
    arguments->addDouble(value);
    return arguments;
}

inline engine::Arguments* int32Argument(std::int32_t value)
{
    auto* arguments = new engine::Arguments;
    arguments->addInt32(value);
    return arguments;
}

/// A device contents node with an audio out-port proxy whose level the test sets, under its own engine.
class ContentsRig {
public:
    explicit ContentsRig(std::size_t workers = 8)
    {
        mEngine.setAudioPool(std::make_unique<base::core::ThreadPool>("audio", workers, base::core::Thread::NORMAL));
        mOutProxy.connectInport(0, &mLevel);
        contents.setOutPortProxies(&mOutProxy, nullptr);
        setLevel(0.0f);
        context.blockFrames = BLOCK_FRAMES;
        context.sampleRate = SAMPLE_RATE;
    }
    ~ContentsRig() { core::RetiredProcessors::instance().deleteRetired(); }

    base::core::ThreadPool& pool() { return *mEngine.getAudioPool(); }
    engine::Engine& engine() { return mEngine; }
    void setLevel(float level) { mLevel.getBuffer()->setConstant(level); }
    /// Adds the node at the end of list 3; the test keeps it, as a nested module's list would.
    void add(core::ComponentNode& node)
    {
        contents.addChildNode(core::RootGenericModuleNode::COMPONENTS_TO_EXECUTE_LIST, &node,
                              contents.getComponentsToExecute().size());
    }
    Probe& probe(int id)
    {
        mProbes.push_back(std::make_unique<Probe>(id, runs, calls));
        return *mProbes.back();
    }
    /// One block through the contents' process function, when it has one.
    void block()
    {
        const engine::ProcessableAndProcessFunc function = contents.getProcessFunc();
        if (!function.isNull()) {
            function(&context);
        }
    }
    /// The awake state after each of count blocks.
    std::vector<int> statesOver(int count)
    {
        std::vector<int> states;
        for (int i = 0; i < count; ++i) {
            block();
            states.push_back(contents.getAwakeState());
        }
        return states;
    }

    RunRecords runs;
    std::vector<std::string> calls;
    engine::Context context;

private:
    engine::tests::TestEngine mEngine{static_cast<std::int32_t>(BLOCK_FRAMES), SAMPLE_RATE};
    engine::AudioOutport mLevel{BLOCK_FRAMES, 2};
    core::AudioProxyOutPortComponentNode mOutProxy{nullptr, 1};
    std::vector<std::unique_ptr<Probe>> mProbes;

public:
    // Last, so that it goes first, while the nodes it refers to still live.
    core::DeviceContentsNode contents{nullptr, false};
};

} // namespace kst::devices_test
