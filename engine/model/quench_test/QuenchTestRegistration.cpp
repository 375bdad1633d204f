#include "engine/model/quench_test/QuenchTestRegistration.h"

#include "engine/model/quench/QuenchModule.h"
#include "engine/model/quench_cache/QuenchCacheModule.h"
#include "engine/model/quench_test/QuenchTestModule.h"
#include "quench/QuenchModel.h"

#include "orrery/core/Model.h"

namespace quench {

void registerQuenchTestModule(orrery::core::Model& model)
{
    // First, so that a model released here, the last holder gone, takes the modules it holds with it and the
    // registrations below build them into this one.
    storeQuenchModel(model);
    registerQuenchModule(model);
    quench_cache::registerQuenchCacheModule(model);
    quench_test::registerQuenchTestModule(model);
}

} // namespace quench
