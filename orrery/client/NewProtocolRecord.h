// orrery/client/NewProtocolRecord.h — the one way the engine makes a protocol record itself rather than reading it:
// a blank record of the protocol model's class, with its properties bound, ready to be filled.
#pragma once

#include "orrery/client/ProtocolModel.h"

#include "base/core/Object.h"

namespace orrery::protocol {

/// Record must name its class facade as Record::Class.
template <typename Record>
base::core::SmartPtr<Record> newProtocolRecord()
{
    base::core::SmartPtr<Record> record(
        new Record(Record::Class::in(ProtocolModel::getInstance().getProtocolModule())));
    record->initializeProperties();
    return record;
}

} // namespace orrery::protocol
