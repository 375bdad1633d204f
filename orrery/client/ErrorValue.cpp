/*
 * Passes a failed synchronous invocation on to the client as its sync error.
 */
#include "orrery/client/ErrorValue.h"

#include "orrery/client/Client.h"

namespace orrery::protocol {

void ErrorValue::applyToClient(orrery::client::Client* client) { client->setSyncError(); }

} // namespace orrery::protocol
