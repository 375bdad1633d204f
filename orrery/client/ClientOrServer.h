// orrery/client/ClientOrServer.h — the end of a protocol connection that protocol values are read on: it finds
// the objects that a value refers to by id, knows the document model whose enumerations and classes the values
// name, and gives the read options with which object data from the peer is decoded.
#pragma once

#include "orrery/core/ObjectIdMap.h"

#include "base/core/Object.h"

namespace orrery::core {
class Model;
class ReadOptions;
} // namespace orrery::core

namespace orrery::protocol {

class ClientOrServer : public orrery::core::ObjectIdMap {
public:
    /// The document model; it is held by a SmartPtr for as long as this end lives.
    virtual orrery::core::Model& getModel() = 0;
    /// The options for reading object data from the peer; they resolve references to objects of this end.
    virtual const base::core::SmartPtr<orrery::core::ReadOptions>& getReadOptions() = 0;
};

} // namespace orrery::protocol
