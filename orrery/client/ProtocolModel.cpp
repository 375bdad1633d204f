#include "orrery/client/ProtocolModel.h"

#include "orrery/client/OrreryProtocolModule.h"

#include "base/core/Object.h"

namespace orrery::protocol {

ProtocolModel& ProtocolModel::getInstance()
{
    // A function-local static is built once even under concurrent first calls, and released at exit. The
    // module is registered only once the model is held, since registration takes and drops references to it.
    static const base::core::SmartPtr<ProtocolModel> instance = [] {
        base::core::SmartPtr<ProtocolModel> model(new ProtocolModel());
        model->mProtocolModule = &OrreryProtocolModule::registerIn(*model);
        return model;
    }();
    return *instance;
}

} // namespace orrery::protocol
