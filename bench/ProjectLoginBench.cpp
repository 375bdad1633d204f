// A project's login: the engine's project client logs in to the scripted front end over loopback TCP with a
// document of about 2,000 objects (a hundred-odd tracks, each with the mixer, chain, sources, destinations and
// value atoms a front end sends), from the login answer's arrival to the owner hearing "connected": the replica
// read, the document's engine objects and nodes made, the engine started on the device. Beside it in the same run,
// the compact reader alone reading the same bytes (readObjectFromData, as the client reads them) into a new graph.
// Each login runs a new session (client, thread, device, front end); only the login is timed. Goal: the login within
// 1.5× of the read. Beside the wall time, the process's CPU time over each login (every thread's, the front end's
// too), steadier on a loaded machine whose pinned core is shared with others, and its page faults, which the load
// does not change at all: most of a login's cost is memory touched for the first time.
#include "engine/process/tests/ProjectLoginSession.h"

#include "orrery/compact_binary/CompactBinaryObjectInput.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ReadOptions.h"

#include "tools/frontend/RecordBuilder.h"
#include "tools/frontend/tests/RequiredRelationships.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <ctime>

#include <sys/resource.h>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using base::core::SmartPtr;
using kst::core::login_test::ProjectLoginSession;
using orrery::core::ModelObject;

constexpr std::int32_t OBJECTS = 2000;

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double processPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

/// The model, and a project document of at least OBJECTS objects: tracks in the main track group, each filled as
/// the front end sends a new track, numbered after the document's own objects.
struct LoginDocument {
    static const LoginDocument& get()
    {
        static const LoginDocument document;
        return document;
    }

    SmartPtr<orrery::core::Model> model = kst::process_test::newProjectModel();
    SmartPtr<ModelObject> document = kst::process_test::newProjectDocument(*model, kst::core::login_test::DOCUMENT_OBJECT_ID);
    std::vector<std::uint8_t> bytes;
    std::int32_t tracks = 0;

private:
    LoginDocument()
    {
        ModelObject& group = *kst::process_test::singleRelationship(*document, "track_group").getValue(*document);
        auto* mainTracks = dynamic_cast<orrery::core::OneToManyRelationshipDefinition*>(
            group.getClassDefinition()->getMember(base::core::String("owned_main_tracks")));
        if (mainTracks == nullptr) {
            throw std::logic_error("A track group without main tracks");
        }
        const std::int32_t first = 100000;
        std::int32_t nextId = first;
        while (nextId - first < OBJECTS) {
            SmartPtr<ModelObject> track(model->getClass(base::core::String("kestrel_core.track"))->newInstance());
            track->initializeProperties();
            track->setObjectId(nextId++);
            frontend::testing::fillRequiredRelationships(*model, *track, nextId);
            mainTracks->insertItem(group, track.get(), static_cast<std::size_t>(tracks++));
        }
        bytes = frontend::toCompactBinary(*document);
    }
};

void login(benchmark::State& state)
{
    const LoginDocument& document = LoginDocument::get();
    double cpuSeconds = 0.0;
    double pageFaults = 0.0;
    for (auto _ : state) {
        ProjectLoginSession session(document.model);
        frontend::FrontEndConnection& project = session.accept();
        // The engine's login request follows its handshake as a second small write, which Nagle's algorithm holds
        // until the handshake is acknowledged: the login is timed from the request's arrival.
        const auto patience = std::chrono::steady_clock::now() + kst::core::login_test::LOGIN_PATIENCE;
        while (!project.getLoginRequest() && std::chrono::steady_clock::now() < patience) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        if (!project.getLoginRequest()) {
            state.SkipWithError("no login request");
            break;
        }
        frontend::LoginOptions options;
        options.documentData = document.bytes;
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = processCpuSeconds();
        const double faultsStart = processPageFaults();
        project.serveLogin(*document.document, options);
        if (session.mOwner.waitForOutcome() != "connected 5") {
            state.SkipWithError("the login did not connect");
            break;
        }
        cpuSeconds += processCpuSeconds() - cpuStart;
        pageFaults += processPageFaults() - faultsStart;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["process_cpu_ms"] = benchmark::Counter(cpuSeconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["page_faults"] = benchmark::Counter(pageFaults, benchmark::Counter::kAvgIterations);
    state.counters["tracks"] = document.tracks;
    state.counters["bytes"] = static_cast<double>(document.bytes.size());
}
BENCHMARK(login)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void compactRead(benchmark::State& state)
{
    const LoginDocument& document = LoginDocument::get();
    for (auto _ : state) {
        SmartPtr<ModelObject> read = orrery::core::readObjectFromData(
            *document.model->getCoreModule()->getObjectClass(), document.bytes, orrery::core::ReadOptions::ALL_PROPERTIES);
        benchmark::DoNotOptimize(read.get());
        state.PauseTiming();
        read = nullptr;
        state.ResumeTiming();
    }
    state.counters["bytes"] = static_cast<double>(document.bytes.size());
}
BENCHMARK(compactRead)->Unit(benchmark::kMillisecond);

} // namespace
