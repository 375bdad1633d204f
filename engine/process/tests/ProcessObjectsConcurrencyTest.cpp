// The process-wide objects that many threads share at once (TSan): four threads enter documents into the client
// registry, look them up and leave, round after round, while two audio threads read the silent outports and the
// empty parameter outport. Every lookup finds its own client or, after it left, none; what the audio threads read
// stays silent and empty; they make no heap call.
#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"
#include "engine/process/tests/ProjectModel.h"
#include "orrery/client/Client.h"
#include "orrery/client/ClientRegistry.h"
#include "orrery/client/ServerConnection.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kst::core {
namespace {

using orrery::client::Client;
using orrery::client::ClientRegistry;

constexpr int ROUNDS = 100'000;
constexpr int THREADS = 4;
constexpr int ROOTS_PER_THREAD = 8;

/// A connection that is never opened: the registry only needs clients to tell apart, which never start.
class UnopenedConnection final : public orrery::protocol::ServerConnection {
public:
    orrery::core::CompactBinaryObjectInput& getObjectInput() override { throw std::logic_error("never opened"); }
    orrery::core::CompactBinaryObjectOutput& getObjectOutput() override { throw std::logic_error("never opened"); }
    void close() override {}
    void openStreams(base::core::SmartPtr<base::core::InputStream>, base::core::SmartPtr<base::core::OutputStream>) override
    {
    }
};

/// Whether what an audio thread reads of the shared outports is as made: silent, and no parameter event.
bool outportsReadAsMade()
{
    bool asMade = true;
    for (const std::uint32_t channels : {1u, 2u}) {
        const engine::AudioBuffer* buffer = engine::AudioOutport::getSilentOutport(channels)->getBuffer();
        const float* samples = buffer->getSamples();
        for (std::uint32_t index = 0; index < engine::AudioBuffer::VECTOR_FLOATS; ++index) {
            asMade = asMade && samples[index] == 0.0f;
        }
    }
    const engine::EventBufferBase* empty = engine::DiscreteParameterOutport::getEmptyParameterOutport()->getBuffer();
    return asMade && empty->getCount() == 0;
}

TEST(ProcessObjectsConcurrencyTest, TheClientRegistryServesFourThreadsWhileAudioThreadsReadTheSharedOutports)
{
    process_test::ProjectModel project;
    std::vector<base::core::SmartPtr<orrery::core::ModelObject>> roots;
    for (int index = 0; index < THREADS * ROOTS_PER_THREAD; ++index) {
        roots.push_back(project.make("track_note_source"));
    }
    std::vector<base::core::SmartPtr<Client>> clients;
    for (int thread = 0; thread < THREADS; ++thread) {
        clients.push_back(new Client(new UnopenedConnection(), "user", "", &project.model()));
    }

    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::array<std::size_t, 2> allocations{};
    std::vector<std::thread> audio;
    for (std::size_t& counted : allocations) {
        audio.emplace_back([&done, &wrong, &counted] {
            const engine::tests::AllocationCounter counter;
            while (!done.load(std::memory_order_acquire)) {
                wrong.fetch_add(outportsReadAsMade() ? 0 : 1, std::memory_order_relaxed);
            }
            counted = counter.getCount();
        });
    }
    std::vector<std::thread> registrants;
    for (int thread = 0; thread < THREADS; ++thread) {
        registrants.emplace_back([&, thread] {
            ClientRegistry& registry = ClientRegistry::getInstance();
            Client& own = *clients[static_cast<std::size_t>(thread)];
            int errors = 0;
            for (int round = 0; round < ROUNDS; ++round) {
                orrery::core::ModelObject& root = *roots[static_cast<std::size_t>(thread * ROOTS_PER_THREAD +
                                                                                   round % ROOTS_PER_THREAD)];
                registry.enter(root, own);
                errors += Client::getClientOfObject(root) == &own ? 0 : 1;
                // Another thread's root: its own client or none, never this one.
                const auto other = static_cast<std::size_t>(((thread + 1) % THREADS) * ROOTS_PER_THREAD +
                                                            round % ROOTS_PER_THREAD);
                errors += registry.find(*roots[other]) == &own ? 1 : 0;
                if (round % 3 == 2) {
                    registry.remove(own);
                    errors += registry.find(root) == nullptr ? 0 : 1;
                }
            }
            registry.remove(own);
            wrong.fetch_add(errors, std::memory_order_relaxed);
        });
    }
    for (std::thread& thread : registrants) {
        thread.join();
    }
    done.store(true, std::memory_order_release);
    for (std::thread& thread : audio) {
        thread.join();
    }

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(allocations, (std::array<std::size_t, 2>{0, 0}));
    for (const auto& root : roots) {
        EXPECT_EQ(Client::getClientOfObject(*root), nullptr);
    }
}

} // namespace
} // namespace kst::core
