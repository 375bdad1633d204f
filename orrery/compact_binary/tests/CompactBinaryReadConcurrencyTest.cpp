// Readers on several threads share one registered schema, whose lookups they may fill for the first time at
// once (the target classes of relationships among them): every thread must read the same graph.
#include "orrery/compact_binary/CompactBinaryObjectInput.h"
#include "orrery/compact_binary/CompactBinaryObjectOutput.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/WriteOptions.h"
#include "orrery/core/tests/GraphGenerator.h"
#include "orrery/core/tests/GraphTestSchema.h"

#include "base/core/VectorOutputStream.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace orrery::core {
namespace {

using graph_schema::Graph;

std::vector<std::uint8_t> compactBytes(ModelObject& root)
{
    std::vector<std::uint8_t> bytes;
    CompactBinaryObjectOutput output(base::core::makeSmart<base::core::VectorOutputStream>(bytes));
    writeObject(root, output, *WriteOptions::DEFAULT);
    return bytes;
}

TEST(CompactBinaryReadConcurrencyTest, ReadersOnSeveralThreadsOfAFreshModelReadTheSameGraph)
{
    const base::core::SmartPtr<Model> writerModel = graph_schema::newGraphModel();
    const Graph original(graph_schema::GraphGenerator(*writerModel, 11, {400, 6, 5}).generate());
    const std::vector<std::uint8_t> bytes = compactBytes(*original.root);

    // A model that no read has used yet, so the threads race to fill its lookups.
    const base::core::SmartPtr<Model> readerModel = graph_schema::newGraphModel();
    ClassDefinition& element = *readerModel->getClass(base::core::String("graph.element"));
    constexpr std::size_t THREADS = 4;
    std::array<std::vector<std::uint8_t>, THREADS> rewritten;
    std::atomic<std::size_t> ready{0};
    std::vector<std::thread> readers;
    for (std::size_t index = 0; index < THREADS; ++index) {
        readers.emplace_back([&, index] {
            ++ready;
            while (ready.load() < THREADS) {
            }
            const Graph read(readObjectFromData(element, bytes, ReadOptions::DEFAULT));
            rewritten[index] = compactBytes(*read.root);
        });
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    for (const std::vector<std::uint8_t>& copy : rewritten) {
        EXPECT_EQ(copy, bytes);
    }
}

} // namespace
} // namespace orrery::core
