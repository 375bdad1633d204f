#include "quench/ComponentInterface.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <new>
#include <thread>
#include <vector>

namespace {

/// The mono block: how many voice instances hold it, and whether the mono destructor ran on it already.
struct SharedMono {
    std::atomic<std::int32_t> holders;
    std::atomic<std::int32_t> destroyed;
};

/// The instance block: the mono block its constructor was given.
struct Voice {
    SharedMono* mono;
};

std::atomic<std::int64_t> monoConstructions{0};
std::atomic<std::int64_t> monoDestructions{0};
/// Mono destructors that ran while a voice still held the block, or twice on one block.
std::atomic<std::int64_t> earlyMonoDestructions{0};
std::atomic<std::int32_t> descriptorsFreed{0};

} // namespace

extern "C" {

void concurrentMonoConstructor(void* mono)
{
    new (mono) SharedMono{{0}, {0}};
    monoConstructions.fetch_add(1);
}

void concurrentConstructor(void* instance, void* mono)
{
    auto* shared = static_cast<SharedMono*>(mono);
    new (instance) Voice{shared};
    shared->holders.fetch_add(1);
}

void concurrentDestructor(void* instance)
{
    static_cast<Voice*>(instance)->mono->holders.fetch_sub(1);
}

void concurrentMonoDestructor(void* mono)
{
    auto* shared = static_cast<SharedMono*>(mono);
    if (shared->holders.load() != 0 || shared->destroyed.exchange(1) != 0) {
        earlyMonoDestructions.fetch_add(1);
    }
    monoDestructions.fetch_add(1);
}
}

namespace quench {
namespace {

using base::core::SmartPtr;

class CountedDescriptor final : public ComponentInterface::Descriptor {
public:
    ~CountedDescriptor() override { descriptorsFreed.fetch_add(1); }
};

// Each round makes a node's first voice and a further one; the thread drops the first and trades the further one
// for whatever another thread left in a shared slot, so that the last holder of a mono state is often another
// thread than its maker.
TEST(ComponentInterfaceConcurrencyTest, MonoStateAndDescriptorGoWithTheirLastHolderOnAnyThread)
{
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 10'000;
    SmartPtr<CountedDescriptor> descriptor(new CountedDescriptor());
    descriptor->instanceSize = sizeof(Voice);
    descriptor->monoSize = sizeof(SharedMono);
    descriptor->constructor = &concurrentConstructor;
    descriptor->destructor = &concurrentDestructor;
    descriptor->monoConstructor = &concurrentMonoConstructor;
    descriptor->monoDestructor = &concurrentMonoDestructor;
    SmartPtr<ComponentInterface> prototype(new ComponentInterface(descriptor));
    descriptor = nullptr;

    std::array<std::atomic<ComponentInterface*>, 4> slots{};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < THREADS; ++thread) {
        threads.emplace_back([&, thread] {
            for (int round = 0; round < ROUNDS; ++round) {
                SmartPtr<ComponentInterface> first = ComponentInterface::createInstance(*prototype);
                SmartPtr<ComponentInterface> further = ComponentInterface::createVoice(*first);
                first = nullptr;
                std::atomic<ComponentInterface*>& slot =
                    slots[static_cast<std::size_t>(thread + round) % slots.size()];
                const SmartPtr<ComponentInterface> left =
                    SmartPtr<ComponentInterface>::adopt(slot.exchange(further.release()));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::atomic<ComponentInterface*>& slot : slots) {
        const SmartPtr<ComponentInterface> left = SmartPtr<ComponentInterface>::adopt(slot.exchange(nullptr));
    }

    constexpr std::int64_t MADE = std::int64_t{THREADS} * ROUNDS;
    EXPECT_EQ(monoConstructions.load(), MADE);
    EXPECT_EQ(monoDestructions.load(), MADE);
    EXPECT_EQ(earlyMonoDestructions.load(), 0);
    EXPECT_EQ(descriptorsFreed.load(), 0);
    prototype = nullptr;
    EXPECT_EQ(descriptorsFreed.load(), 1);
}

} // namespace
} // namespace quench
