// engine/sequencer/tests/CoreModel.h — what the sequencer's tests that build objects of the core module share: the
// fixed-block pools made once, the domain's records and node factories installed, and a model of its own with the
// core module registered, whose objects come as the reader makes them before it reads their members.
#pragma once

#include "engine/sequencer/TimelineNodes.h"

#include "engine/model/core/KestrelCoreModule.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

#include "base/core/Assert.h"
#include "base/core/FixedBlockPool.h"
#include "base/core/String.h"

#include <mutex>

namespace kst::sequencer_test {

/// CoreModels alive at once share one model: the core module lives in one model at a time, so a second model of
/// their own would hold no class. Test thread only.
class CoreModel {
public:
    CoreModel() : mModel(share())
    {
        static std::once_flag pools;
        std::call_once(pools, [] { base::core::createFixedBlockPools(); });
        core::installSequencerNodeFactories();
        core::registerKestrelCoreModule(*mModel);
    }
    CoreModel(const CoreModel&) = delete;
    CoreModel& operator=(const CoreModel&) = delete;
    ~CoreModel()
    {
        if (--sAlive == 0) {
            sShared = nullptr;   // the module goes with the model, free for the next test's
        }
    }

    /// A new object of the core class className with its defaults. A class the model lacks (the module lives in
    /// another test's model) is a clear error, not a crash.
    base::core::SmartPtr<orrery::core::ModelObject> make(const char* className) const
    {
        orrery::core::ClassDefinition* definition = mModel->getClass(base::core::String("kestrel_core.") + className);
        if (definition == nullptr) {
            BASE_ILLEGAL_STATE("The core module is registered in another model");
        }
        base::core::SmartPtr<orrery::core::ModelObject> object(definition->newInstance());
        object->initializeProperties();
        return object;
    }

private:
    static base::core::SmartPtr<orrery::core::Model> share()
    {
        if (sAlive++ == 0) {
            sShared = new orrery::core::Model();
        }
        return sShared;
    }

    static inline base::core::SmartPtr<orrery::core::Model> sShared;
    static inline int sAlive = 0;
    const base::core::SmartPtr<orrery::core::Model> mModel;
};

} // namespace kst::sequencer_test
