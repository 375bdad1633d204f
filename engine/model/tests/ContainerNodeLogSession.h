// engine/model/tests/ContainerNodeLogSession.h — the node-log session of documents with device chains and their
// containers: the devices' node factories installed, the strips' value atoms and meters making no node (an idle
// node offers no outport to wire), and, before the session goes, list 0 emptied on the nodes of the given
// objects: the lists own their nodes, and the objects hand theirs to the log when they go, so the lists let go
// first.
#pragma once

#include "engine/devices/DeviceRecords.h"
#include "engine/model/tests/NodeLogSession.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace kst::model_test {

inline core::EngineObjectNode* noStripNodeOf(core::EngineObject&)
{
    return nullptr;
}

inline constexpr const char* UNMADE_STRIP_NODE_CLASSES[] = {"kestrel_core.value_atom", "kestrel_core.vu_meter_atom"};

class ContainerNodeLogSessionTest : public NodeLogSessionTest {
protected:
    ContainerNodeLogSessionTest(NewDocument newDocument, std::int32_t holderId, std::vector<std::int32_t> listOwners)
        : NodeLogSessionTest(newDocument, holderId), mListOwners(std::move(listOwners))
    {
        core::installDeviceNodeFactories();
        for (const char* name : UNMADE_STRIP_NODE_CLASSES) {
            core::installNodeFactory(name, &noStripNodeOf);
        }
    }
    ~ContainerNodeLogSessionTest() override
    {
        for (const char* name : UNMADE_STRIP_NODE_CLASSES) {
            core::installNodeFactory(name, nullptr);
        }
        mSession.onDocumentThread([&] {
            for (const std::int32_t id : mListOwners) {
                if (core::EngineObjectNode* node = object<core::EngineObject>(id).getNode()) {
                    node->clearChildNodes(0);
                }
            }
        });
        core::removeDeviceNodeFactories();
    }

private:
    const std::vector<std::int32_t> mListOwners;
};

} // namespace kst::model_test
