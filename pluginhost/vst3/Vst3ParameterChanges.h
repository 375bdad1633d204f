// pluginhost/vst3/Vst3ParameterChanges.h — the host's IParameterChanges and its IParamValueQueue blocks. A change
// list holds its queues in an intrusive list in order of creation, with a read cursor that makes reading them
// in index order one step each. Queue blocks come from a process-wide lock-free pool: 256 are made before the
// entry point runs, and returned blocks stay pooled while no more than 4096 exist, so that filling a list on the
// audio thread touches no heap in the normal case. A list and its queues are used by one audio thread at a time;
// the pool is shared by all threads.
#pragma once

#include "pluginhost/vst3/Vst3Object.h"
#include "pluginhost/vst3/Vst3Processing.h"

#include "base/core/Object.h"

#include <atomic>
#include <cstddef>

namespace pluginhost {

class Vst3ParameterChanges;

/// One queue of points for one parameter; a fixed block of 16 points.
class Vst3ParamValueQueue final : public Steinberg::Vst::IParamValueQueue,
                                  private base::core::NonCopyable,
                                  private base::core::NonMovable {
public:
    static constexpr int MAX_POINTS = 16;

    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** object) override;
    Steinberg::uint32 addRef() override;
    /// The list owns the block: a plug-in's releases lower the count, never free it.
    Steinberg::uint32 release() override;

    Steinberg::Vst::ParamID getParameterId() override;
    Steinberg::int32 getPointCount() override;
    Steinberg::tresult getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                Steinberg::Vst::ParamValue& value) override;
    /// Replaces the last point's value when its offset equals sampleOffset (index untouched), else appends and
    /// stores the new point's index; kOutOfMemory when 16 points are held. Offsets are neither sorted nor checked.
    Steinberg::tresult addPoint(Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                Steinberg::int32& index) override;

private:
    friend class Vst3ParameterChanges;
    friend class Vst3ParameterQueuePool;

    struct Point {
        Steinberg::int32 sampleOffset;
        Steinberg::Vst::ParamValue value;
    };

    Vst3ParamValueQueue() noexcept = default;
    ~Vst3ParamValueQueue() = default;
    void reset(Steinberg::Vst::ParamID id) noexcept;

    std::atomic<Steinberg::uint32> mReferenceCount{0};
    Vst3ParamValueQueue* mNext = nullptr;
    Vst3ParamValueQueue* mPrevious = nullptr;
    Steinberg::Vst::ParamID mParameterId = 0;
    Steinberg::int32 mPointCount = 0;
    Point mPoints[MAX_POINTS];
};

/// The process-wide pool of queue blocks. Taking and returning are lock-free and never block; an empty pool falls
/// back to the heap, and blocks returned while more than KEEP_LIMIT exist are freed.
class Vst3ParameterQueuePool {
public:
    static constexpr std::int64_t INITIAL_BLOCKS = 256;
    static constexpr std::int64_t KEEP_LIMIT = 4096;

    /// The blocks that exist, pooled or in use. Thread-safe.
    static std::int64_t getExistingCount() noexcept;
    /// The blocks that belong to a change list. Thread-safe.
    static std::int64_t getInUseCount() noexcept;

private:
    friend class Vst3ParameterChanges;

    /// A block from the pool, or a new one when it is empty (std::bad_alloc when that fails).
    static Vst3ParamValueQueue* take();
    static void give(Vst3ParamValueQueue* queue) noexcept;

    struct State;
    static State& state();
};

class Vst3ParameterChanges final : public Vst3Object<Steinberg::Vst::IParameterChanges> {
public:
    Vst3ParameterChanges() noexcept = default;

    Steinberg::int32 getParameterCount() override;
    /// The queue at `index`, walking from the read cursor when it lies before the index, else from the first
    /// queue; null past the end.
    Steinberg::Vst::IParamValueQueue* getParameterData(Steinberg::int32 index) override;
    /// The queue of `id`, made at the end of the list (its index stored) when the list has none; an existing
    /// queue leaves index untouched. Null for a null argument.
    Steinberg::Vst::IParamValueQueue* addParameterData(const Steinberg::Vst::ParamID& id,
                                                       Steinberg::int32& index) override;

    /// Returns every queue to the pool and resets the count and the read cursor.
    void clear() noexcept;

    /// The queue-to-queue steps that getParameterData has walked since the list was made.
    std::size_t getWalkStepCount() const noexcept { return mWalkSteps; }

private:
    /// The first queues' ids and queues, in creation order, beside the list: searching a compact array of ids
    /// is many times faster than following the queues' links through their blocks.
    static constexpr Steinberg::int32 INDEXED_QUEUES = 128;

    ~Vst3ParameterChanges() override;
    Vst3ParamValueQueue* find(Steinberg::Vst::ParamID id) const noexcept;

    Steinberg::Vst::ParamID mIds[INDEXED_QUEUES];
    Vst3ParamValueQueue* mIndexed[INDEXED_QUEUES];
    Vst3ParamValueQueue* mFirst = nullptr;
    Vst3ParamValueQueue* mLast = nullptr;
    Steinberg::int32 mCount = 0;
    Vst3ParamValueQueue* mCursor = nullptr;
    Steinberg::int32 mCursorIndex = -1;
    std::size_t mWalkSteps = 0;
};

} // namespace pluginhost
