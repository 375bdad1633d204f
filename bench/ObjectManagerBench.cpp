// The document thread's two costs that other threads feel: the latency from post to the start of the posted
// runnable on an idle thread (counter postToRunNs; the iteration time is the full round trip back to the poster),
// and the rate of empty actions through execAndWait, from one thread and from four at once (items per second).
#include "orrery/core/DefaultObjectManager.h"
#include "orrery/core/EventDrivenThread.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ObjectManagerAction.h"

#include "base/core/Semaphore.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace {

using namespace orrery::core;
using base::core::Semaphore;
using base::core::SmartPtr;
using std::chrono::steady_clock;

/// A document of one object without class or children.
class BareRoot final : public ModelObject {
public:
    ClassDefinition* getClassDefinition() const override { return nullptr; }
    void collectChildren(std::vector<ModelObject*>&) override {}
};

class EmptyAction final : public ObjectManagerAction {
public:
    void execute(ObjectManager&) override {}
};

class TimedRunnable final : public base::core::Runnable {
public:
    TimedRunnable(Semaphore& ran, steady_clock::time_point& started) : mRan(ran), mStarted(started) {}

    void run() override
    {
        mStarted = steady_clock::now();
        mRan.signal();
    }

private:
    Semaphore& mRan;
    steady_clock::time_point& mStarted;
};

void postToRun(benchmark::State& state)
{
    auto thread = EventDrivenThread::create("bench events", base::core::Thread::NORMAL);
    thread->start();
    Semaphore ran;
    steady_clock::time_point started;
    std::int64_t totalNanoseconds = 0;
    for (auto _ : state) {
        const steady_clock::time_point posted = steady_clock::now();
        thread->post(new TimedRunnable(ran, started));
        ran.wait();
        totalNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(started - posted).count();
    }
    thread->quit();
    state.counters["postToRunNs"] =
        benchmark::Counter(static_cast<double>(totalNanoseconds), benchmark::Counter::kAvgIterations);
}
BENCHMARK(postToRun)->UseRealTime();

/// One manager for all benchmark threads; made by the first and shut down by the last.
SmartPtr<DefaultObjectManager> sharedManager;

void execAndWait(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        sharedManager = new DefaultObjectManager();
        sharedManager->setRootObject(new BareRoot());
        sharedManager->finishSetup();
        sharedManager->getEventDrivenThread()->start();
    }
    EmptyAction action;
    for (auto _ : state) {
        sharedManager->execAndWait(action);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        sharedManager->shutdown();
        sharedManager->getEventDrivenThread()->quit();
        sharedManager.reset();
    }
}
BENCHMARK(execAndWait)->UseRealTime()->Threads(1)->Threads(4);

} // namespace
