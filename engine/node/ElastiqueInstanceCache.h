// engine/node/ElastiqueInstanceCache.h — ready instances of the élastique time-stretch kit, kept so that a
// time-stretch worker never makes one while it plays: making an instance is slow and allocates. One pool per
// flavour of the kit, each a queue of mono and a queue of stereo instances and a count of instance pairs that
// the project's document sizes from its track counts; the workers take instances from their flavour's pool and
// give them back.
//
// Where the instances come from is installed at start-up (the kit's factory); tests install their own.
#pragma once

#include "base/core/ConcurrentQueue.h"
#include "base/core/Object.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform {
class CElastiqueProV3If;
}

namespace kst::core {

enum class ElastiqueFlavour : std::uint8_t { DEFAULT, PRO, ECO, SOLO };

/// The kit's own type number of flavour (0 pro, 1 default, 2 eco, 3 solo), and back; a type outside 0..3 has
/// no flavour (false).
std::int32_t getElastiqueKitType(ElastiqueFlavour flavour) noexcept;
bool getElastiqueFlavourOfKitType(std::int32_t type, ElastiqueFlavour& flavour) noexcept;

/// One instance of the kit for one channel count, and the kit instance it owns (null in tests that count
/// instances only); destroyed through its destructor on any thread.
class ElastiqueInstance {
public:
    /// The most output frames one kit call gives: the time-stretch worker's chunk.
    static constexpr std::int32_t MAX_FRAMES_PER_CALL = 512;

    /// Takes over kit.
    ElastiqueInstance(platform::CElastiqueProV3If* kit, int channelCount, ElastiqueFlavour flavour) noexcept
        : mKit(kit), mChannelCount(channelCount), mFlavour(flavour)
    {
    }
    /// Destroys the kit instance through the kit.
    virtual ~ElastiqueInstance();
    ElastiqueInstance(const ElastiqueInstance&) = delete;
    ElastiqueInstance& operator=(const ElastiqueInstance&) = delete;

    /// 1 or 2 for pooled instances.
    int getChannelCount() const noexcept { return mChannelCount; }
    ElastiqueFlavour getFlavour() const noexcept { return mFlavour; }
    platform::CElastiqueProV3If* getKit() const noexcept { return mKit; }

private:
    platform::CElastiqueProV3If* const mKit;
    const int mChannelCount;
    const ElastiqueFlavour mFlavour;
};

/// Makes the kit's instances: on the document thread for the pools, and on a task thread for a worker that
/// found its queue empty, so a factory is thread-safe.
class ElastiqueInstanceFactory {
public:
    /// A new instance of flavour for channelCount (1 or 2), its mode chosen; null when the kit cannot make one.
    virtual ElastiqueInstance* createInstance(ElastiqueFlavour flavour, int channelCount) = 0;

protected:
    ~ElastiqueInstanceFactory() = default;
};

/// The factory that caches made from now on use; null: none can be made. It must outlive those caches.
void installElastiqueInstanceFactory(ElastiqueInstanceFactory* factory) noexcept;
ElastiqueInstanceFactory* getElastiqueInstanceFactory() noexcept;

/// Shared with the time-stretch workers, each of which holds a reference to the cache it took its instance
/// from, so that the instance goes back there even after the document let go of it.
class ElastiqueInstanceCache : public base::core::Object {
public:
    /// Room of each queue.
    static constexpr std::size_t QUEUE_CAPACITY = 4096;
    /// Instance pairs that one track needs.
    static constexpr std::int64_t PAIRS_PER_TRACK = 3;
    /// Track counts beyond this are taken as this: three pairs per track must fit a queue.
    static constexpr std::int32_t MAX_TRACK_COUNT = 1365;
    static_assert(PAIRS_PER_TRACK * MAX_TRACK_COUNT <= static_cast<std::int64_t>(QUEUE_CAPACITY));

    /// Pairs for a track count from the front end, clamped to 0..MAX_TRACK_COUNT tracks.
    static std::int64_t pairsForTrackCount(std::int32_t trackCount) noexcept;

    class InstancePool {
    public:
        InstancePool(ElastiqueInstanceFactory& factory, ElastiqueFlavour flavour);
        /// Destroys the queued instances; those out with workers must have come back before.
        ~InstancePool();
        InstancePool(const InstancePool&) = delete;
        InstancePool& operator=(const InstancePool&) = delete;

        /// Makes count pairs and queues them; the pair count rises by count. An instance that the factory does
        /// not make, or that finds no room, is missing from the queue as if a worker held it.
        /// Document thread. Realtime-safe: no.
        void addInstances(std::int64_t count);
        /// count times takes one mono and one stereo instance out and destroys them; for a queue found empty a
        /// miss is counted, so that the next instance of that kind given back is destroyed instead. The pair
        /// count drops by count. Document thread. Realtime-safe: no (destroys).
        void removeInstances(std::int64_t count);
        /// Adds or removes pairs until the pool holds pairs. Document thread.
        void resize(std::int64_t pairs);

        /// A queued instance for channelCount (1 or 2), or null when none is ready.
        /// Thread-safe: yes. Realtime-safe: yes.
        ElastiqueInstance* takeInstance(int channelCount) noexcept;
        /// A worker gives instance back: destroyed when its kind has a pending miss or finds no room, else
        /// queued again. Thread-safe: yes. Realtime-safe: no when it destroys.
        void returnInstance(ElastiqueInstance* instance);

        std::int64_t getInstanceCount() const noexcept { return mInstanceCount.load(std::memory_order_relaxed); }
        /// Instances ready in the queue of channelCount; approximate while workers take and give back.
        std::size_t getReadyCount(int channelCount) const noexcept;

    private:
        /// A producer's block index covers a whole queue, so that the document thread fills one with
        /// try_enqueue alone (the default index holds 32 blocks, 1,024 entries).
        struct QueueTraits : moodycamel::ConcurrentQueueDefaultTraits {
            static constexpr std::size_t IMPLICIT_INITIAL_INDEX_SIZE = 2 * QUEUE_CAPACITY / BLOCK_SIZE;
        };
        using Queue = moodycamel::ConcurrentQueue<ElastiqueInstance*, QueueTraits>;

        Queue& queueFor(int channelCount) noexcept { return channelCount == 1 ? mMono : mStereo; }
        std::atomic<std::int64_t>& missesFor(int channelCount) noexcept
        {
            return channelCount == 1 ? mMonoMisses : mStereoMisses;
        }
        void makeAndQueue(int channelCount);
        void takeOutOrMiss(int channelCount);
        static bool consumeMiss(std::atomic<std::int64_t>& misses) noexcept;

        ElastiqueInstanceFactory& mFactory;
        const ElastiqueFlavour mFlavour;
        Queue mMono{QUEUE_CAPACITY};
        Queue mStereo{QUEUE_CAPACITY};
        // Relaxed: each is a count on its own; the queues order the instances themselves.
        std::atomic<std::int64_t> mMonoMisses{0};     // document thread raises, workers consume
        std::atomic<std::int64_t> mStereoMisses{0};   // document thread raises, workers consume
        std::atomic<std::int64_t> mInstanceCount{0};  // written on the document thread
    };

    /// Four empty pools whose instances come from factory, which must outlive the cache.
    explicit ElastiqueInstanceCache(ElastiqueInstanceFactory& factory);
    /// Leaves the process-wide cache when it is this one.
    ~ElastiqueInstanceCache() override;
    ElastiqueInstanceCache(const ElastiqueInstanceCache&) = delete;
    ElastiqueInstanceCache& operator=(const ElastiqueInstanceCache&) = delete;

    InstancePool& getPool(ElastiqueFlavour flavour) noexcept { return *mPools[static_cast<std::size_t>(flavour)]; }

    /// The cache that the time-stretch workers use; null before a project document made one. A look only: the
    /// cache may go once its owner leaves it.
    static ElastiqueInstanceCache* getProcessCache() noexcept;
    /// A reference to the process-wide cache, null when there is none. Task threads. Takes a short lock
    /// (against leaveProcess), so: not on the audio thread.
    static base::core::SmartPtr<ElastiqueInstanceCache> acquireProcessCache();
    /// Document thread; cache may be null. Whoever sets a cache calls leaveProcess before letting go of it.
    static void setProcessCache(ElastiqueInstanceCache* cache);
    /// Clears the process-wide cache when it is cache: no worker acquires it from then on.
    static void leaveProcess(const ElastiqueInstanceCache* cache);

private:
    InstancePool mDefault;
    InstancePool mPro;
    InstancePool mEco;
    InstancePool mSolo;
    const std::array<InstancePool*, 4> mPools{&mDefault, &mPro, &mEco, &mSolo};
};

} // namespace kst::core
