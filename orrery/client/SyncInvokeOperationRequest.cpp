/*
 * Makes the blank record for a waiting invocation; fill has to complete it afterwards.
 */
#include "orrery/client/SyncInvokeOperationRequest.h"

#include "orrery/client/NewProtocolRecord.h"

namespace orrery::protocol {

base::core::SmartPtr<SyncInvokeOperationRequest> SyncInvokeOperationRequest::create()
{
    return newProtocolRecord<SyncInvokeOperationRequest>();
}

} // namespace orrery::protocol
