#include "engine/media/SimpleSamplePrimeLocation.h"

#include "base/core/Assert.h"
#include "engine/media/MediaManager.h"
#include "engine/media/SampleStream.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace engine {

namespace {

std::int32_t blockOf(std::int64_t frame) noexcept
{
    // The shift rounds towards minus infinity, as the division of a frame before the start must.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(frame >> 16, INT32_MIN, INT32_MAX));
}

} // namespace

void SimpleSamplePrimeLocation::setSampleStream(SampleStream* stream)
{
    if (stream == nullptr) {
        reset();
    }
    SamplePrimeLocation::setSampleStream(stream);
}

bool SimpleSamplePrimeLocation::isBlockNeeded(std::int32_t index) const
{
    return mActive && mFirstBlock <= index && index <= mLastBlock;
}

void SimpleSamplePrimeLocation::setRange(std::int64_t start, std::int64_t end, bool reverse, bool active)
{
    SampleStream* stream = getSampleStream();
    if (reverse) {
        BASE_ASSERT(stream != nullptr, "a reversed range needs a stream");
        if (stream == nullptr) {
            return;
        }
        const std::int64_t last = stream->getLength() - 1;
        std::tie(start, end) = std::pair(last - end, last - start);
    }
    mStart = start;
    mEnd = end;
    const std::int32_t firstBlock = blockOf(start);
    // Rounded up: the block after the one holding the end is needed too unless the end is on a boundary.
    const std::int32_t lastBlock = blockOf(end > INT64_MAX - 65535 ? INT64_MAX : end + 65535);
    if (active == mActive && firstBlock == mFirstBlock && lastBlock == mLastBlock) {
        return;
    }
    mActive = active;
    mFirstBlock = firstBlock;
    mLastBlock = lastBlock;
    if (stream != nullptr) {
        postUpdate();
    }
}

void SimpleSamplePrimeLocation::dispose()
{
    SampleStream* stream = getSampleStream();
    reset();
    if (stream == nullptr) {
        return;
    }
    MediaQueue& queue = stream->getQueue();
    detach();
    // The job's reference keeps the location until the removal posted before it has run.
    incrementRefCount();
    queue.postJob(std::make_unique<MediaManager::DeleteAnythingJob>(
        this, [](void* location) { static_cast<SimpleSamplePrimeLocation*>(location)->decrementRefCount(); }));
}

void SimpleSamplePrimeLocation::reset() noexcept
{
    mFirstBlock = -1;
    mActive = false;
}

} // namespace engine
