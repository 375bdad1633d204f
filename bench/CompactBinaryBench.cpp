// Reading and writing a whole document of about 40,000 objects in the compact binary format, next to memcpy of
// the same number of bytes in the same run (bytes per second throughout). The document is a random graph of the
// round-trip tests' schema: attributes of every kind, ASCII and UTF-16 strings, owned lists, shared and weak
// links. Writing goes through a VectorOutputStream into an empty vector, as a caller that sends the bytes does,
// once with the vector exact after every write and once with the vector's room as the stream's window; reading
// goes into a new graph, whose release is timed on its own, once from a MemoryInputStream over the bytes and once
// through readObjectFromData, as the protocol's byte arrays are read.
// The goal for either read is at least 100 MB/s. Each read also counts its page faults: a read into the heap that
// the previous graph's release left behind faults none, which is what these figures show; the first read into a
// new process's heap faults every page it fills (about 13,600 for this document), which they leave out.
#include "orrery/compact_binary/CompactBinaryObjectInput.h"
#include "orrery/compact_binary/CompactBinaryObjectOutput.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/RelationshipDefinition.h"
#include "orrery/core/WriteOptions.h"
#include "orrery/core/tests/GraphGenerator.h"

#include "base/core/MemoryInputStream.h"
#include "base/core/VectorOutputStream.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <vector>

namespace {

using namespace orrery::core;
using base::core::makeSmart;
using base::core::SmartPtr;
using graph_schema::Graph;
using graph_schema::GraphGenerator;
using graph_schema::GraphShape;

// The budget counts the objects below the transient "stash" lists too, which are not written: about 40,000
// objects reach the bytes.
constexpr GraphShape DOCUMENT_SHAPE{67000, 8, 8};
constexpr std::uint32_t SEED = 26;

using Commit = base::core::VectorOutputStream::Commit;

std::vector<std::uint8_t> compactBytes(ModelObject& root, Commit commit = Commit::EACH_WRITE)
{
    std::vector<std::uint8_t> bytes;
    CompactBinaryObjectOutput output(makeSmart<base::core::VectorOutputStream>(bytes, nullptr, base::core::EndianMode::BIG, commit));
    writeObject(root, output, *WriteOptions::DEFAULT);
    output.flush();
    return bytes;
}

/// The objects that the default options write: those reached through relationships that are not transient.
std::size_t writtenObjectCount(ModelObject& root)
{
    std::vector<ModelObject*> pending{&root};
    std::unordered_set<ModelObject*> reached{&root};
    std::vector<ModelObject*> items;
    while (!pending.empty()) {
        ModelObject& object = *pending.back();
        pending.pop_back();
        for (RelationshipDefinition* relationship : object.getClassDefinition()->getRelationships()) {
            if (relationship->isTransient()) {
                continue;
            }
            items.clear();
            relationship->collectItems(object, items);
            for (ModelObject* item : items) {
                if (item && reached.insert(item).second) {
                    pending.push_back(item);
                }
            }
        }
    }
    return reached.size();
}

/// The document, built once for all benchmarks, and its bytes.
struct Document {
    SmartPtr<Model> model = graph_schema::newGraphModel();
    Graph graph{GraphGenerator(*model, SEED, DOCUMENT_SHAPE).generate()};
    std::vector<std::uint8_t> bytes = compactBytes(*graph.root);
    std::size_t objects = writtenObjectCount(*graph.root);

    static const Document& get()
    {
        static const Document document;
        return document;
    }
};

double pageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

void reportBytes(benchmark::State& state, std::size_t bytes)
{
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["objects"] = static_cast<double>(Document::get().objects);
}

void memcpyOfTheDocumentBytes(benchmark::State& state)
{
    const std::vector<std::uint8_t>& source = Document::get().bytes;
    std::vector<std::uint8_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), target.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    reportBytes(state, source.size());
}

/// Argument: the stream's Commit, by number.
void writeDocument(benchmark::State& state)
{
    const Document& document = Document::get();
    const auto commit = static_cast<Commit>(state.range(0));
    state.SetLabel(commit == Commit::EACH_WRITE ? "vector exact after each write" : "vector exact after flush");
    for (auto _ : state) {
        const std::vector<std::uint8_t> bytes = compactBytes(*document.graph.root, commit);
        benchmark::DoNotOptimize(bytes.data());
    }
    reportBytes(state, document.bytes.size());
}

/// The document read anew from its bytes.
SmartPtr<ModelObject> readRoot(const Document& document, bool fromVector = false)
{
    if (fromVector) {
        return readObjectFromData(*document.graph.root->getClassDefinition(), document.bytes, ReadOptions::DEFAULT);
    }
    const auto input = makeSmart<CompactBinaryObjectInput>(
        makeSmart<base::core::MemoryInputStream>(document.bytes.data(), document.bytes.size()),
        SmartPtr<Model>(document.model), ReadOptions::DEFAULT);
    return document.graph.root->getClassDefinition()->readObject(*input, *ReadOptions::DEFAULT);
}

/// Argument: 1 to read through readObjectFromData, 0 from a MemoryInputStream.
void readDocument(benchmark::State& state)
{
    const Document& document = Document::get();
    const bool fromVector = state.range(0) != 0;
    state.SetLabel(fromVector ? "readObjectFromData" : "memory stream");
    double faults = 0;
    for (auto _ : state) {
        std::optional<Graph> read;
        const double faultsBefore = pageFaults();
        read.emplace(readRoot(document, fromVector));
        faults += pageFaults() - faultsBefore;
        state.PauseTiming();
        read.reset();
        state.ResumeTiming();
    }
    reportBytes(state, document.bytes.size());
    state.counters["page_faults"] = benchmark::Counter(faults, benchmark::Counter::kAvgIterations);
}

/// Releasing a graph read from the bytes: every relationship's member instance lets go of what it holds.
void releaseDocument(benchmark::State& state)
{
    const Document& document = Document::get();
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<Graph> read;
        read.emplace(readRoot(document));
        state.ResumeTiming();
        read.reset();
    }
    state.counters["objects"] = static_cast<double>(document.objects);
}

BENCHMARK(memcpyOfTheDocumentBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(writeDocument)
    ->Arg(static_cast<int>(Commit::EACH_WRITE))
    ->Arg(static_cast<int>(Commit::ON_FLUSH))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(readDocument)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(releaseDocument)->Unit(benchmark::kMillisecond);

} // namespace
