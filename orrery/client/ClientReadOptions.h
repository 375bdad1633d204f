// orrery/client/ClientReadOptions.h — the options with which a client decodes object data from the server: every
// member is read, and a reference to an object outside the data names the object id of an object that the
// client's replica already holds.
#pragma once

#include "orrery/core/ReadOptions.h"

namespace orrery::client {

class Client;

class ClientReadOptions final : public orrery::core::ReadOptions {
public:
    explicit ClientReadOptions(Client& client) noexcept;

    /// The replica's object whose id reference holds in decimal (blanks around it allowed).
    /// InvalidExternalReferenceException when the text is no number or no object has that id.
    orrery::core::ModelObject* resolveExternalReference(orrery::core::RelationshipDefinition& relationship,
                                                        const base::core::String& reference) override;

private:
    Client& mClient;
};

} // namespace orrery::client
