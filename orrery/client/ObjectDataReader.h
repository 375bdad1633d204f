// orrery/client/ObjectDataReader.h — new objects that the front end sends as data inside a change request, in the
// compact binary or the JSON object format. They are read as the core class "object" of the client's document
// model, so the class in the data decides the object's class, with the client's read options, which resolve
// references to the replica's objects.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstdint>
#include <vector>

namespace orrery::core {
class ModelObject;
}

namespace orrery::protocol {

class ClientOrServer;

/// The object in bytes, in the compact binary object format. Data that cannot be read throws
/// RequestRejectedException "Could not deserialize object from data sent by server: " and the reader's message;
/// so does an object that holds, or is, an object with the id of one that the client already has.
base::core::SmartPtr<orrery::core::ModelObject> readObjectFromData(ClientOrServer& client,
                                                                   const std::vector<std::uint8_t>& bytes);

/// The object in text, in the JSON object format; failures as readObjectFromData.
base::core::SmartPtr<orrery::core::ModelObject> readObjectFromJSONData(ClientOrServer& client,
                                                                       const base::core::String& text);

} // namespace orrery::protocol
