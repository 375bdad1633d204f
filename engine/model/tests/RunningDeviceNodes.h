// engine/model/tests/RunningDeviceNodes.h — what the device tests that run a manager against the document
// thread set up: node edits on, the manager running and current, an idle node for every engine object without a
// factory of its own, and the devices' node factories. All of it is undone in reverse when the scope goes, which a
// test declares first so that the objects and sessions it makes have gone by then.
#pragma once

#include "engine/devices/DeviceRecords.h"
#include "engine/model/tests/ChildRecordLog.h"
#include "engine/node/NodeManager.h"
#include "engine/node/tests/RecordingNodeManager.h"

namespace kst::model_test {

template <typename Manager = core::NodeManager>
class RunningDeviceNodes {
public:
    RunningDeviceNodes()
    {
        core::NodeManager::setRunning(&manager);
        core::installNodeFactory("kestrel_core.engine_object", &newIdleNode);
        core::installDeviceNodeFactories();
    }
    ~RunningDeviceNodes()
    {
        core::removeDeviceNodeFactories();
        core::installNodeFactory("kestrel_core.engine_object", nullptr);
        core::NodeManager::setRunning(nullptr);
    }
    RunningDeviceNodes(const RunningDeviceNodes&) = delete;
    RunningDeviceNodes& operator=(const RunningDeviceNodes&) = delete;

private:
    const node_test::NodeEditsEnabled mEdits;

public:
    Manager manager;

private:
    const core::NodeManager::CurrentScope mCurrent{&manager};
};

} // namespace kst::model_test
