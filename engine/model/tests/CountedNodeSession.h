// engine/model/tests/CountedNodeSession.h — the engine side of the lifetime tests of devices between their lists:
// running device nodes, counted nodes (CountedNode) for the classes named with their counts set to zero, and the
// strips' value atoms and meters making no node; undone when it goes.
#pragma once

#include "engine/model/tests/ContainerNodeLogSession.h"
#include "engine/model/tests/CountedNode.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/RunningDeviceNodes.h"

#include <utility>
#include <vector>

namespace kst::model_test {

class CountedNodeSession {
public:
    explicit CountedNodeSession(std::vector<const char*> counted) : mCounted(std::move(counted))
    {
        CountedNode::resetCounts();
        for (const char* name : mCounted) {
            core::installNodeFactory(name, &newCountedNode);
        }
        for (const char* name : UNMADE_STRIP_NODE_CLASSES) {
            core::installNodeFactory(name, &noStripNodeOf);
        }
    }
    ~CountedNodeSession()
    {
        for (const char* name : mCounted) {
            core::installNodeFactory(name, nullptr);
        }
        for (const char* name : UNMADE_STRIP_NODE_CLASSES) {
            core::installNodeFactory(name, nullptr);
        }
    }
    CountedNodeSession(const CountedNodeSession&) = delete;
    CountedNodeSession& operator=(const CountedNodeSession&) = delete;

    /// Applies what the document queued and delivers, as a pass of the audio thread and a tick would.
    void passAndTick()
    {
        running.manager.publish();
        running.manager.applyPublishedBatchesRtSafe();
        running.manager.deliverComponentMessages();
    }

    RunningDeviceNodes<FrontEndBatches> running;

private:
    const std::vector<const char*> mCounted;
};

} // namespace kst::model_test
