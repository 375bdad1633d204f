// pluginhost/ProcessorToEditorParamUpdateQueue.h — hands the parameter values that a plug-in's audio processor
// changed on the audio thread to its editor on the main thread, without a lock and, for up to 4,095 parameters,
// without an allocation on the audio thread. Parameters are addressed by their index in the instance's parameter
// list. Three kinds trade memory for speed by parameter count; chooseProcessorToEditorParamUpdateQueue picks one
// when an instance reads its parameter list. Without a queue (262,144 parameters or more) the instance forwards
// no processor-to-editor updates: its audio side skips set and publish and its idle skips consume.
//
// Threads: exactly one writer (the audio thread processing the instance) calls set and publish; one reader (the
// main thread) calls consume. resize runs on the main thread while the instance does not process. The handshake
// flag is the only synchronisation: publish raises it once its published side is complete, consume lowers it once
// it has read everything; while it is raised the writer keeps collecting into its own side.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace pluginhost {

class ProcessorToEditorParamUpdateQueue {
public:
    /// Called by consume for every published update: (context, parameter index, value).
    using Callback = void (*)(void* context, std::int32_t index, double value);

    ProcessorToEditorParamUpdateQueue() = default;
    ProcessorToEditorParamUpdateQueue(const ProcessorToEditorParamUpdateQueue&) = delete;
    ProcessorToEditorParamUpdateQueue& operator=(const ProcessorToEditorParamUpdateQueue&) = delete;
    virtual ~ProcessorToEditorParamUpdateQueue() = default;

    /// The largest parameter count this kind serves.
    virtual std::uint64_t getCapacity() const noexcept = 0;
    /// Prepares for count parameters (0 up to the capacity; a negative count counts as 0) and drops every
    /// pending update. Main thread, while the writer is idle.
    virtual void resize(std::int32_t count) = 0;
    /// Records the latest value of a parameter; an index outside 0..count-1 is ignored, as indices come from
    /// the plug-in. Writer only. Realtime-safe: yes for Small and Medium; Slow never grows past its count.
    virtual void set(std::int32_t index, double value) noexcept = 0;
    /// Hands what was recorded to the reader when the reader has taken the previous updates and something was
    /// recorded; otherwise keeps collecting. Writer only. Realtime-safe: yes.
    virtual void publish() noexcept = 0;
    /// Calls callback for every published update, then gives the published side back; nothing when nothing is
    /// published. Reader only.
    virtual void consume(void* context, Callback callback) = 0;

    /// Whether an instance with count parameters keeps this queue when it reads its parameter list: the capacity
    /// is at least count and at most 64 times count (so a Small queue serves 1 to 64, a Medium one 64 to 4,096 and
    /// a Slow one none).
    bool servesCount(std::int32_t count) const noexcept;
    /// Whether updates wait for consume. Any thread.
    bool isPublished() const noexcept { return mFlag.load(std::memory_order_acquire) == 1; }

protected:
    /// Writer: whether the reader has given the published side back (the acquire pairs with giveBack's exchange).
    bool readerIsDone() const noexcept { return mFlag.load(std::memory_order_acquire) == 0; }
    /// Writer, once the published side is complete: its writes happen before the reader's takePublished.
    void markPublished() noexcept { mFlag.exchange(1, std::memory_order_acq_rel); }
    /// Reader: whether there is something to read (the acquire pairs with markPublished's exchange).
    bool takePublished() const noexcept { return isPublished(); }
    /// Reader, after reading everything: its reads happen before the writer's next readerIsDone.
    void giveBack() noexcept { mFlag.exchange(0, std::memory_order_acq_rel); }
    /// resize only, while the writer is idle.
    void clearFlag() noexcept { mFlag.store(0, std::memory_order_release); }

private:
    std::atomic<std::int32_t> mFlag{0};
};

/// Up to 64 parameters: values inline, one dirty and one published mask.
class SmallProcessorToEditorParamUpdateQueue final : public ProcessorToEditorParamUpdateQueue {
public:
    static constexpr std::uint64_t CAPACITY = 64;

    std::uint64_t getCapacity() const noexcept override { return CAPACITY; }
    void resize(std::int32_t count) override;
    void set(std::int32_t index, double value) noexcept override;
    void publish() noexcept override;
    void consume(void* context, Callback callback) override;

private:
    /// Shared: the writer stores, the reader loads, both relaxed; the flag's exchanges order them.
    std::atomic<double> mValues[CAPACITY] = {};
    std::int32_t mCount = 0;
    std::uint64_t mDirty = 0;     // writer only
    std::uint64_t mPublished = 0; // writer before markPublished, reader after takePublished
};

/// Up to 4,096 parameters: one value per parameter, ceil(count / 64) dirty and published words, and a summary of
/// the dirty words and of the published ones.
class MediumProcessorToEditorParamUpdateQueue final : public ProcessorToEditorParamUpdateQueue {
public:
    static constexpr std::uint64_t CAPACITY = 4096;

    std::uint64_t getCapacity() const noexcept override { return CAPACITY; }
    /// std::bad_alloc when the arrays cannot be had, the queue left as it was; a count of 0 frees them.
    void resize(std::int32_t count) override;
    void set(std::int32_t index, double value) noexcept override;
    void publish() noexcept override;
    void consume(void* context, Callback callback) override;

    std::int32_t getWordCount() const noexcept { return mWordCount; }
    /// Writer's side, for tests: the dirty word and the summary of dirty words.
    std::uint64_t getDirtyWord(std::int32_t word) const noexcept { return mDirtyWords[word]; }
    std::uint64_t getDirtySummary() const noexcept { return mSummary; }

private:
    std::unique_ptr<std::atomic<double>[]> mValues; // shared as in the small queue
    std::unique_ptr<std::uint64_t[]> mWordsA;
    std::unique_ptr<std::uint64_t[]> mWordsB;
    std::int32_t mCount = 0;
    std::int32_t mWordCount = 0;
    std::uint64_t* mDirtyWords = nullptr;     // writer only
    std::uint64_t mSummary = 0;               // writer only
    std::uint64_t mLastPublishedSummary = 0;  // writer only: which words of the published side to zero
    std::uint64_t* mPublishedWords = nullptr; // writer before markPublished, reader after takePublished
    std::uint64_t mPublishedSummary = 0;      // likewise
};

/// Any number of parameters: the pairs being written and the pairs being read, in the order written. Both lists
/// hold room for every parameter from resize on, so set never allocates on the audio thread.
class SlowProcessorToEditorParamUpdateQueue final : public ProcessorToEditorParamUpdateQueue {
public:
    void resize(std::int32_t count) override;
    std::uint64_t getCapacity() const noexcept override;
    void set(std::int32_t index, double value) noexcept override;
    void publish() noexcept override;
    void consume(void* context, Callback callback) override;

private:
    using Update = std::pair<std::int32_t, double>;

    std::int32_t mCount = 0;
    std::vector<Update> mWriteList; // writer only
    std::vector<Update> mReadList;  // writer before markPublished, reader after takePublished
};

/// The queue for an instance with count parameters, called each time it reads its parameter list: the current one
/// when its capacity is at least count and at most 64 times count, else a new Small (up to 63), Medium (64 to
/// 4,095) or Slow (4,096 to 262,143) one, or none (262,144 or more); the result is resized to count. Main thread,
/// while the instance does not process.
std::unique_ptr<ProcessorToEditorParamUpdateQueue> chooseProcessorToEditorParamUpdateQueue(
    std::unique_ptr<ProcessorToEditorParamUpdateQueue> current, std::int32_t count);

} // namespace pluginhost
