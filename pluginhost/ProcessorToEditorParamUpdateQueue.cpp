/*
 * Carries parameter changes from one writer thread to one reader thread through a two-sided
 * buffer. set records into the writer's side, publish turns that side over when the flag is down,
 * and consume delivers it and lowers the flag again. Small and Medium mark changed indices in bit
 * masks and take the values from a shared array, while Slow keeps lists of pairs.
 * chooseProcessorToEditorParamUpdateQueue selects the kind by count and resizes it, which discards
 * pending updates.
 */
#include "pluginhost/ProcessorToEditorParamUpdateQueue.h"

#include <algorithm>
#include <limits>

namespace pluginhost {

namespace {

constexpr std::int32_t BITS_PER_WORD = 64;
/// From this many parameters on, an instance forwards no processor-to-editor updates.
constexpr std::int32_t NO_QUEUE_COUNT = 262144;

// With a capacity of 64, -5 gives 0 and 70 gives 64.
std::int32_t clampedCount(std::int32_t count, std::uint64_t capacity) noexcept
{
    return static_cast<std::int32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(count, 0)), capacity));
}

/// The single-precision form in which the small and medium queues hand their values over.
double asHandedOver(const std::atomic<double>& value) noexcept
{
    // Relaxed: the flag's exchanges order the slot's stores before this load; a value stored since publish is
    // newer than the published one and as good.
    return static_cast<double>(static_cast<float>(value.load(std::memory_order_relaxed)));
}

// Visits the set bits from the lowest up: 0b10100 gives 2, then 4. The loop test also keeps 0 away
// from __builtin_ctzll, whose result is undefined for it.
template <class Visit>
void forEachBit(std::uint64_t bits, Visit&& visit)
{
    while (bits != 0) {
        visit(__builtin_ctzll(bits));
        bits &= bits - 1;
    }
}

} // namespace

bool ProcessorToEditorParamUpdateQueue::servesCount(std::int32_t count) const noexcept
{
    const auto wanted = static_cast<std::uint64_t>(std::max(count, 0));
    // For Slow the division gives 2^58 - 1, above any count, so a Slow queue is replaced each
    // time. A count of 0 fails for all three kinds.
    return getCapacity() >= wanted && getCapacity() / BITS_PER_WORD <= wanted;
}

void SmallProcessorToEditorParamUpdateQueue::resize(std::int32_t count)
{
    mCount = clampedCount(count, CAPACITY);
    // Old values may stay in mValues: without a dirty bit they are not delivered.
    mDirty = 0;
    mPublished = 0;
    clearFlag();
}

void SmallProcessorToEditorParamUpdateQueue::set(std::int32_t index, double value) noexcept
{
    // Also keeps the shift below within the mask's 64 bits.
    if (index < 0 || index >= mCount) {
        return;
    }
    mValues[index].store(value, std::memory_order_relaxed); // read by asHandedOver in consume
    mDirty |= std::uint64_t{1} << index;
}

void SmallProcessorToEditorParamUpdateQueue::publish() noexcept
{
    // While the reader still owns mPublished, dirty bits keep gathering, and a later publish hands
    // them over together.
    if (!readerIsDone() || mDirty == 0) {
        return;
    }
    mPublished = mDirty;
    mDirty = 0;
    markPublished();
}

void SmallProcessorToEditorParamUpdateQueue::consume(void* context, Callback callback)
{
    if (!takePublished()) {
        return;
    }
    // A value set meanwhile may go out here already; its dirty bit sends it again after the next
    // publish.
    forEachBit(mPublished, [&](int bit) { callback(context, bit, asHandedOver(mValues[bit])); });
    giveBack();
}

void MediumProcessorToEditorParamUpdateQueue::resize(std::int32_t count)
{
    const std::int32_t newCount = clampedCount(count, CAPACITY);
    // Rounds up: 130 parameters need (130 + 63) / 64 = 3 words.
    const std::int32_t newWordCount = (newCount + BITS_PER_WORD - 1) / BITS_PER_WORD;
    std::unique_ptr<std::atomic<double>[]> values;
    std::unique_ptr<std::uint64_t[]> wordsA;
    std::unique_ptr<std::uint64_t[]> wordsB;
    if (newCount > 0) {
        // The trailing () zeroes the array. Allocating into locals first means a throw leaves the
        // members untouched.
        values.reset(new std::atomic<double>[static_cast<std::size_t>(newCount)]());
        wordsA.reset(new std::uint64_t[static_cast<std::size_t>(newWordCount)]());
        wordsB.reset(new std::uint64_t[static_cast<std::size_t>(newWordCount)]());
    }
    mValues = std::move(values);
    mWordsA = std::move(wordsA);
    mWordsB = std::move(wordsB);
    mCount = newCount;
    mWordCount = newWordCount;
    mDirtyWords = mWordsA.get();
    mPublishedWords = mWordsB.get();
    mSummary = 0;
    mLastPublishedSummary = 0;
    mPublishedSummary = 0;
    clearFlag();
}

void MediumProcessorToEditorParamUpdateQueue::set(std::int32_t index, double value) noexcept
{
    if (index < 0 || index >= mCount) {
        return;
    }
    const std::int32_t word = index / BITS_PER_WORD;
    mValues[index].store(value, std::memory_order_relaxed); // read by asHandedOver in consume
    // Index 130 sets bit 2 of word 2, then bit 2 of the summary. At full capacity 4,096 / 64 = 64
    // words just fill the summary.
    mDirtyWords[word] |= std::uint64_t{1} << (index % BITS_PER_WORD);
    mSummary |= std::uint64_t{1} << word;
}

void MediumProcessorToEditorParamUpdateQueue::publish() noexcept
{
    if (!readerIsDone() || mSummary == 0) {
        return;
    }
    std::swap(mDirtyWords, mPublishedWords);
    // The new dirty side is what the reader has just finished with: only its marked words can be set.
    forEachBit(mLastPublishedSummary, [&](int word) { mDirtyWords[word] = 0; });
    mPublishedSummary = mSummary;
    // Replaced only after the clearing above, which needs the words marked by the previous
    // publish.
    mLastPublishedSummary = mSummary;
    mSummary = 0;
    markPublished();
}

void MediumProcessorToEditorParamUpdateQueue::consume(void* context, Callback callback)
{
    if (!takePublished()) {
        return;
    }
    forEachBit(mPublishedSummary, [&](int word) {
        forEachBit(mPublishedWords[word], [&](int bit) {
            const std::int32_t index = word * BITS_PER_WORD + bit;
            callback(context, index, asHandedOver(mValues[index]));
        });
    });
    giveBack();
}

std::uint64_t SlowProcessorToEditorParamUpdateQueue::getCapacity() const noexcept
{
    return std::numeric_limits<std::uint64_t>::max();
}

void SlowProcessorToEditorParamUpdateQueue::resize(std::int32_t count)
{
    mCount = std::max(count, 0);
    std::vector<Update> writeList;
    std::vector<Update> readList;
    // Both lists get full room because publish swaps them.
    writeList.reserve(static_cast<std::size_t>(mCount));
    readList.reserve(static_cast<std::size_t>(mCount));
    mWriteList = std::move(writeList);
    mReadList = std::move(readList);
    clearFlag();
}

void SlowProcessorToEditorParamUpdateQueue::set(std::int32_t index, double value) noexcept
{
    if (index < 0 || index >= mCount) {
        return;
    }
    // A linear search, so the cost grows with the updates already waiting; a repeated index keeps
    // its place and takes the new value.
    const auto found = std::find_if(mWriteList.begin(), mWriteList.end(),
                                    [index](const Update& update) { return update.first == index; });
    if (found != mWriteList.end()) {
        found->second = value;
        return;
    }
    // Within the room resize made: each index is in the list at most once.
    mWriteList.emplace_back(index, value);
}

void SlowProcessorToEditorParamUpdateQueue::publish() noexcept
{
    if (!readerIsDone() || mWriteList.empty()) {
        return;
    }
    mWriteList.swap(mReadList);
    // Drops what the reader has finished with; clear keeps the capacity that set relies on.
    mWriteList.clear();
    markPublished();
}

void SlowProcessorToEditorParamUpdateQueue::consume(void* context, Callback callback)
{
    if (!takePublished()) {
        return;
    }
    for (const Update& update : mReadList) {
        // Passes the full double, without the float rounding of the other two kinds.
        callback(context, update.first, update.second);
    }
    giveBack();
}

std::unique_ptr<ProcessorToEditorParamUpdateQueue> chooseProcessorToEditorParamUpdateQueue(
    std::unique_ptr<ProcessorToEditorParamUpdateQueue> current, std::int32_t count)
{
    if (current == nullptr || !current->servesCount(count)) {
        current.reset();
        // A count of 64 keeps a current Small but otherwise ends up with a Medium. Negative counts
        // stop here too, so the unsigned cast in the next test sees none.
        if (count < BITS_PER_WORD) {
            current = std::make_unique<SmallProcessorToEditorParamUpdateQueue>();
        } else if (static_cast<std::uint64_t>(count) < MediumProcessorToEditorParamUpdateQueue::CAPACITY) {
            current = std::make_unique<MediumProcessorToEditorParamUpdateQueue>();
        } else if (count < NO_QUEUE_COUNT) {
            current = std::make_unique<SlowProcessorToEditorParamUpdateQueue>();
        } else {
            return nullptr;
        }
    }
    current->resize(count);
    return current;
}

} // namespace pluginhost
