// engine/atoms/QuenchAtomNode.h — the node of a Quench atom. The record makes the instances of a compiled
// component on the document thread, one per voice processor, and posts them as one list (message 0); the node
// swaps each into its processor and hands the list, now holding the instances replaced, back through the
// retired-processors ring, so the old instances are destroyed on the document thread. It then tells the record
// whether a component runs (node-to-record message 1). Voices sharing a component's mono state run one after
// the other; without one they may run in parallel.
//
// Document thread while the node is built (refresh); audio thread once it is in the graph.
#pragma once

#include "engine/node/AtomNode.h"

#include "base/core/Object.h"

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace quench {
class ComponentInterface;
}

namespace kst::common_atoms {

/// The instances of one delivery, one per voice processor in voice order, made on the document thread.
class QuenchInstanceList final : public base::core::RefCountable {
public:
    std::vector<base::core::SmartPtr<quench::ComponentInterface>> instances;
    /// The component keeps state shared by all voices.
    bool hasMonoState = false;
};

/// Message 0's record: one reference of the list until the node takes it, so a message dropped on its way
/// releases it.
class QuenchInstancesArguments final : public engine::Arguments {
public:
    explicit QuenchInstancesArguments(base::core::SmartPtr<QuenchInstanceList> list) noexcept
        : mList(list.release())
    {
    }
    ~QuenchInstancesArguments() override;

    QuenchInstanceList* take() noexcept { return std::exchange(mList, nullptr); }
    /// The list while the record holds it; null once taken.
    QuenchInstanceList* peek() const noexcept { return mList; }

private:
    QuenchInstanceList* mList;
};

class QuenchAtomNode final : public core::AtomNode {
public:
    /// QuenchInstancesArguments: install the list's instances (an empty list removes the component); a
    /// component installed wakes a sleeping module.
    static constexpr std::uint32_t INSTALL_MESSAGE = 0;
    /// To the record: one bool, whether a component is installed.
    static constexpr std::uint32_t ENGINE_READY_MESSAGE = 1;
    /// To the record: one int32, the first process result outside 0 to 2; sent once per node.
    static constexpr std::uint32_t BAD_RESULT_MESSAGE = 2;

    explicit QuenchAtomNode(core::EngineObjectInterface* object) : AtomNode(object) {}

    /// The base's refresh, then the record installs a component already compiled (installAtRefresh).
    void refresh() override;
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    bool allowsParallelVoices() const override { return !mHasMonoState; }

    /// Document thread, before the node is in the graph: the list's instances into the processors, at once;
    /// what they replace is destroyed here. False, nothing changed, when the list's length is not the
    /// processors' count.
    bool installNow(QuenchInstanceList& list) noexcept;

    /// A voice's process result: 0 sets the keep-awake bit, 1 clears it, 2 keeps it; any other value keeps it
    /// and is counted. Any voice's thread.
    void applyProcessResult(std::int32_t result) noexcept;

    bool hasComponent() const noexcept { return mHasComponent; }
    bool hasMonoState() const noexcept { return mHasMonoState; }
    std::uint64_t getBadResultCount() const noexcept { return mBadResults.load(std::memory_order_relaxed); }

private:
    /// Swaps the list's instances with the processors'; false when the lengths differ.
    bool swapInstances(QuenchInstanceList& list) noexcept;
    void reportEngineReady() noexcept;

    bool mHasComponent = false;
    bool mHasMonoState = false;
    std::atomic<std::uint64_t> mBadResults{0};
};

} // namespace kst::common_atoms
