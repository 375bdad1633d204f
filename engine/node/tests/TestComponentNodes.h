// engine/node/tests/TestComponentNodes.h — component nodes for the tests of child lists and flat-list
// processing: a leaf that records when, where and in which order it ran and derives a value from its
// dependencies' values, and a node with three child lists whose class answers are set per test.
#pragma once

#include "engine/node/ComponentNodeWithChildren.h"
#include "engine/node/NodeChildContainer.h"

#include "engine/graph/Context.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace kst::node_test {

/// The order in which leaves ran, from any thread; room for a fixed number of runs, so that recording never
/// allocates.
class RunLog {
public:
    explicit RunLog(std::size_t capacity = 4096) : mIds(capacity) {}

    void record(int id) noexcept
    {
        const std::size_t slot = mCount.fetch_add(1);
        if (slot < mIds.size()) {
            mIds[slot] = id;
        }
    }
    std::vector<int> ids() const { return {mIds.begin(), mIds.begin() + static_cast<long>(mCount.load())}; }
    void clear() noexcept { mCount.store(0); }

private:
    std::vector<int> mIds;
    std::atomic<std::size_t> mCount{0};
};

class LeafNode : public core::ComponentNode {
public:
    LeafNode(int id, RunLog* log = nullptr) noexcept : mId(id), mLog(log) {}

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override
    {
        return engine::ProcessableAndProcessFunc::of(this, &LeafNode::process);
    }
    core::ComponentNode* const* getDependencies(int& count) const override
    {
        count = static_cast<int>(mDependencies.size());
        return mDependencies.data();
    }

    /// Set on the document side, before the node runs.
    void dependOn(LeafNode* node) { mDependencies.push_back(node); }

    int getId() const noexcept { return mId; }
    int getRuns() const noexcept { return mRuns.load(); }
    std::thread::id getThread() const noexcept { return mThread; }
    std::uint64_t getValue() const noexcept { return mValue; }
    /// Whether a dependency had not run yet when this node ran.
    bool ranEarly() const noexcept { return mRanEarly; }
    void reset() noexcept
    {
        mRuns.store(0);
        mValue = 0;
        mRanEarly = false;
    }

    /// The value the node derives from its id and its dependencies' values.
    static std::uint64_t derive(int id, std::uint64_t dependencySum) noexcept
    {
        return (dependencySum + static_cast<std::uint64_t>(id) + 1) * 0x9E3779B97F4A7C15ull;
    }

private:
    void process(const engine::Context*)
    {
        std::uint64_t sum = 0;
        for (core::ComponentNode* dependency : mDependencies) {
            const auto* leaf = static_cast<const LeafNode*>(dependency);
            mRanEarly = mRanEarly || leaf->getRuns() == 0;
            sum += leaf->mValue;
        }
        mValue = derive(mId, sum);
        mThread = std::this_thread::get_id();
        if (mLog != nullptr) {
            mLog->record(mId);
        }
        mRuns.fetch_add(1);
    }

    const int mId;
    RunLog* const mLog;
    std::vector<core::ComponentNode*> mDependencies;
    std::atomic<int> mRuns{0};
    std::thread::id mThread;
    std::uint64_t mValue = 0;
    bool mRanEarly = false;
};

/// Three child lists of any node; which the node owns, and whether it processes them as one flat list, are set
/// when it is made.
class ListNode : public core::ComponentNodeWithChildren {
public:
    static constexpr std::uint32_t LISTS = 3;

    struct Answers {
        bool asList = true;
        bool processChildren = true;
        std::uint32_t ownedLists = 0b111;
    };

    explicit ListNode(Answers answers) noexcept : mAnswers(answers) {}

    bool processesChildrenAsList() const override { return mAnswers.asList; }
    bool shouldProcessChildren() const override { return mAnswers.processChildren; }
    bool isParentOfChildList(std::uint32_t childList) const override
    {
        return (mAnswers.ownedLists >> childList & 1u) != 0;
    }
    const core::NodeChildContainerBase* getChildContainer(std::uint32_t index) const override
    {
        return index < LISTS ? &mLists[index] : nullptr;
    }

    /// Adds child at the end of the list, as an applied edit record would.
    template <typename T>
    T* append(std::uint32_t childList, T* child)
    {
        addChildNode(childList, child, mLists[childList].size());
        return child;
    }

protected:
    void doAddChildNode(std::uint32_t childList, core::EngineObjectNode* child, std::size_t index) override
    {
        mLists[childList].insert(child, index);
    }
    void doRemoveChildNode(std::uint32_t childList, core::EngineObjectNode* child, std::size_t index) override
    {
        mLists[childList].remove(child, index);
    }
    void doClearChildNodes(std::uint32_t childList) override { mLists[childList].clear(); }

private:
    const Answers mAnswers;
    core::NodeChildContainer<core::EngineObjectNode> mLists[LISTS];
};

} // namespace kst::node_test
