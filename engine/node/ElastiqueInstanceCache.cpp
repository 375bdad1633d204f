#include "engine/node/ElastiqueInstanceCache.h"

#include "platform/elastique/CElastiqueProV3If.h"

#include <algorithm>
#include <mutex>

namespace kst::core {

namespace {

// Installed at start-up and read when a cache is made, both on the document thread; relaxed, as the factory
// itself is made before the threads that use it start.
std::atomic<ElastiqueInstanceFactory*> installedFactory{nullptr};
// Written on the document thread, read by the workers as they start a stretch: acquire pairs with the release
// in setProcessCache, so a worker sees the cache's pools built.
std::atomic<ElastiqueInstanceCache*> processCache{nullptr};
// Orders a worker's look and reference against the owner's leaving, after which the owner may drop the last
// reference: without it a worker could count a cache already being destroyed.
std::mutex processCacheLock;

// The kit's type numbers, by flavour.
constexpr std::int32_t KIT_TYPES[] = {1, 0, 2, 3};

} // namespace

std::int32_t getElastiqueKitType(ElastiqueFlavour flavour) noexcept
{
    return KIT_TYPES[static_cast<std::size_t>(flavour)];
}

bool getElastiqueFlavourOfKitType(std::int32_t type, ElastiqueFlavour& flavour) noexcept
{
    for (std::size_t index = 0; index < std::size(KIT_TYPES); ++index) {
        if (KIT_TYPES[index] == type) {
            flavour = static_cast<ElastiqueFlavour>(index);
            return true;
        }
    }
    return false;
}

ElastiqueInstance::~ElastiqueInstance()
{
    platform::CElastiqueProV3If::destroy(mKit);
}

void installElastiqueInstanceFactory(ElastiqueInstanceFactory* factory) noexcept
{
    installedFactory.store(factory, std::memory_order_relaxed);
}

ElastiqueInstanceFactory* getElastiqueInstanceFactory() noexcept
{
    return installedFactory.load(std::memory_order_relaxed);
}

std::int64_t ElastiqueInstanceCache::pairsForTrackCount(std::int32_t trackCount) noexcept
{
    return PAIRS_PER_TRACK * std::clamp<std::int64_t>(trackCount, 0, MAX_TRACK_COUNT);
}

ElastiqueInstanceCache::InstancePool::InstancePool(ElastiqueInstanceFactory& factory, ElastiqueFlavour flavour)
    : mFactory(factory), mFlavour(flavour)
{
}

ElastiqueInstanceCache::InstancePool::~InstancePool()
{
    for (Queue* queue : {&mMono, &mStereo}) {
        ElastiqueInstance* instance = nullptr;
        while (queue->try_dequeue(instance)) {
            delete instance;
        }
    }
}

void ElastiqueInstanceCache::InstancePool::makeAndQueue(int channelCount)
{
    ElastiqueInstance* instance = mFactory.createInstance(mFlavour, channelCount);
    if (instance != nullptr && !queueFor(channelCount).try_enqueue(instance)) {
        delete instance;
    }
}

void ElastiqueInstanceCache::InstancePool::addInstances(std::int64_t count)
{
    for (std::int64_t pair = 0; pair < count; ++pair) {
        makeAndQueue(1);
        makeAndQueue(2);
    }
    mInstanceCount.fetch_add(count, std::memory_order_relaxed);
}

void ElastiqueInstanceCache::InstancePool::takeOutOrMiss(int channelCount)
{
    ElastiqueInstance* instance = nullptr;
    if (queueFor(channelCount).try_dequeue(instance)) {
        delete instance;
    } else {
        missesFor(channelCount).fetch_add(1, std::memory_order_relaxed);
    }
}

void ElastiqueInstanceCache::InstancePool::removeInstances(std::int64_t count)
{
    for (std::int64_t pair = 0; pair < count; ++pair) {
        takeOutOrMiss(1);
        takeOutOrMiss(2);
    }
    mInstanceCount.fetch_sub(count, std::memory_order_relaxed);
}

void ElastiqueInstanceCache::InstancePool::resize(std::int64_t pairs)
{
    const std::int64_t current = getInstanceCount();
    if (current < pairs) {
        addInstances(pairs - current);
    } else if (current > pairs) {
        removeInstances(current - pairs);
    }
}

ElastiqueInstance* ElastiqueInstanceCache::InstancePool::takeInstance(int channelCount) noexcept
{
    ElastiqueInstance* instance = nullptr;
    return queueFor(channelCount).try_dequeue(instance) ? instance : nullptr;
}

bool ElastiqueInstanceCache::InstancePool::consumeMiss(std::atomic<std::int64_t>& misses) noexcept
{
    std::int64_t pending = misses.load(std::memory_order_relaxed);
    while (pending > 0) {
        if (misses.compare_exchange_weak(pending, pending - 1, std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

void ElastiqueInstanceCache::InstancePool::returnInstance(ElastiqueInstance* instance)
{
    if (instance == nullptr) {
        return;
    }
    const int channelCount = instance->getChannelCount();
    if (consumeMiss(missesFor(channelCount)) || !queueFor(channelCount).try_enqueue(instance)) {
        delete instance;
    }
}

std::size_t ElastiqueInstanceCache::InstancePool::getReadyCount(int channelCount) const noexcept
{
    return (channelCount == 1 ? mMono : mStereo).size_approx();
}

ElastiqueInstanceCache::ElastiqueInstanceCache(ElastiqueInstanceFactory& factory)
    : mDefault(factory, ElastiqueFlavour::DEFAULT),
      mPro(factory, ElastiqueFlavour::PRO),
      mEco(factory, ElastiqueFlavour::ECO),
      mSolo(factory, ElastiqueFlavour::SOLO)
{
}

ElastiqueInstanceCache::~ElastiqueInstanceCache()
{
    leaveProcess(this);
}

ElastiqueInstanceCache* ElastiqueInstanceCache::getProcessCache() noexcept
{
    return processCache.load(std::memory_order_acquire);   // pairs with the release in setProcessCache
}

base::core::SmartPtr<ElastiqueInstanceCache> ElastiqueInstanceCache::acquireProcessCache()
{
    const std::lock_guard<std::mutex> guard(processCacheLock);
    return base::core::SmartPtr<ElastiqueInstanceCache>(processCache.load(std::memory_order_acquire));
}

void ElastiqueInstanceCache::setProcessCache(ElastiqueInstanceCache* cache)
{
    const std::lock_guard<std::mutex> guard(processCacheLock);
    processCache.store(cache, std::memory_order_release);   // pairs with the acquire in getProcessCache
}

void ElastiqueInstanceCache::leaveProcess(const ElastiqueInstanceCache* cache)
{
    const std::lock_guard<std::mutex> guard(processCacheLock);
    if (processCache.load(std::memory_order_relaxed) == cache) {
        processCache.store(nullptr, std::memory_order_release);
    }
}

} // namespace kst::core
