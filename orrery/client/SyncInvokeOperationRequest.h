// orrery/client/SyncInvokeOperationRequest.h — an operation invocation whose sender waits for the answer. The engine
// sends one when it needs the front end's result; one from the front end is applied like any invocation and is
// not answered.
#pragma once

#include "orrery/client/SyncInvokeOperationRequestBase.h"

#include "base/core/Object.h"

namespace orrery::protocol {

class SyncInvokeOperationRequest final : public SyncInvokeOperationRequestBase {
public:
    using Class = SyncInvokeOperationRequestClass;
    using SyncInvokeOperationRequestBase::SyncInvokeOperationRequestBase;

    /// A new empty request, to be completed with InvokeOperationRequest::fill.
    static base::core::SmartPtr<SyncInvokeOperationRequest> create();
};

} // namespace orrery::protocol
