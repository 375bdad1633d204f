#include "engine/recording/EngineEnding.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace kst::core {

namespace {

std::atomic<bool> ending{false};
std::atomic<bool> endsWithConnections{false};
// Sequentially consistent with the ending's mark: a render either is counted before the ending looks, or sees the
// mark before its first block.
std::atomic<int> renders{0};

/// The watched descriptors, and the lock that keeps one from closing while the ending shuts it down.
struct Watched {
    std::mutex lock;
    std::vector<int> descriptors;
};

Watched& watched()
{
    static Watched instance;
    return instance;
}

} // namespace

void EngineEnding::begin() noexcept
{
    Watched& streams = watched();
    const std::lock_guard lock(streams.lock);
    ending.store(true);   // sequentially consistent: see renders
    for (const int descriptor : streams.descriptors) {
        ::shutdown(descriptor, SHUT_RDWR);
    }
}

bool EngineEnding::hasBegun() noexcept
{
    return ending.load();
}

void EngineEnding::endWithLostConnections() noexcept
{
    endsWithConnections.store(true);
}

void EngineEnding::connectionLost() noexcept
{
    if (endsWithConnections.load()) {
        begin();
    }
}

EngineEnding::RenderScope::RenderScope() noexcept
{
    renders.fetch_add(1);
}

EngineEnding::RenderScope::~RenderScope()
{
    renders.fetch_sub(1);
}

bool EngineEnding::waitForRenders(std::chrono::milliseconds limit) noexcept
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (renders.load() > 0) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

EngineEnding::StreamWatch::StreamWatch(int descriptor) : mDescriptor(descriptor)
{
    Watched& streams = watched();
    const std::lock_guard lock(streams.lock);
    streams.descriptors.push_back(descriptor);
    if (ending.load(std::memory_order_relaxed)) {
        ::shutdown(descriptor, SHUT_RDWR);
    }
}

EngineEnding::StreamWatch::~StreamWatch()
{
    Watched& streams = watched();
    const std::lock_guard lock(streams.lock);
    const auto found = std::find(streams.descriptors.begin(), streams.descriptors.end(), mDescriptor);
    if (found != streams.descriptors.end()) {
        streams.descriptors.erase(found);
    }
}

} // namespace kst::core
