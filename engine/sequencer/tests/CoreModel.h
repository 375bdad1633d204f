// engine/sequencer/tests/CoreModel.h — what the sequencer's tests that build objects of the core module share: the
// fixed-block pools made once, the domain's records and node factories installed, and a model of its own with the
// core module registered, whose objects come as the reader makes them before it reads their members.
#pragma once

#include "engine/sequencer/TimelineNodes.h"

#include "engine/model/core/KestrelCoreModule.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/String.h"

#include <mutex>

namespace kst::sequencer_test {

class CoreModel {
public:
    CoreModel()
    {
        static std::once_flag pools;
        std::call_once(pools, [] { base::core::createFixedBlockPools(); });
        core::installSequencerNodeFactories();
        core::registerKestrelCoreModule(*mModel);
    }

    /// A new object of the core class className with its defaults.
    base::core::SmartPtr<orrery::core::ModelObject> make(const char* className) const
    {
        base::core::SmartPtr<orrery::core::ModelObject> object(
            mModel->getClass(base::core::String("kestrel_core.") + className)->newInstance());
        object->initializeProperties();
        return object;
    }

private:
    const base::core::SmartPtr<orrery::core::Model> mModel{new orrery::core::Model()};
};

} // namespace kst::sequencer_test
