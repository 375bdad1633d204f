/*
 * Decodes object data from the server against the client's replica. The base reader gets a filter
 * that accepts every property, and a reference that leads out of the data is parsed as an object
 * id and looked up in the client.
 */
#include "orrery/client/ClientReadOptions.h"

#include "orrery/client/Client.h"

#include "orrery/core/PropertyException.h"

namespace orrery::client {

namespace {

bool everyProperty(const orrery::core::PropertyDefinition&)
{
    return true;
}

} // namespace

ClientReadOptions::ClientReadOptions(Client& client) noexcept : ReadOptions(everyProperty), mClient(client) {}

orrery::core::ModelObject* ClientReadOptions::resolveExternalReference(
    orrery::core::RelationshipDefinition& relationship, const base::core::String& reference)
{
    // Stays null when the text is no number, so that this case and an unknown id end in the same
    // throw below.
    orrery::core::ModelObject* object = nullptr;
    try {
        object = mClient.getObjectById(reference.toInt32());
    } catch (const base::core::NumberFormatException&) {
        // Reported below like an unknown id.
    }
    if (!object) {
        throw orrery::core::InvalidExternalReferenceException(relationship, reference);
    }
    return object;
}

} // namespace orrery::client
