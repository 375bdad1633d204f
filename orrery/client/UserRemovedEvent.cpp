/*
 * Searches the object manager's users for the id that left and removes the first match.
 */
#include "orrery/client/UserRemovedEvent.h"

#include "orrery/client/Client.h"

#include "orrery/core/ObjectManager.h"
#include "orrery/core/User.h"

#include <algorithm>

namespace orrery::protocol {

void UserRemovedEvent::applyToClient(orrery::client::Client* client)
{
    orrery::core::ObjectManager& manager = *client->getObjectManager();
    const auto& users = manager.getUsers();
    const auto found =
        std::find_if(users.begin(), users.end(),
                     [this](const base::core::SmartPtr<orrery::core::User>& user) { return user->getId() == mUserId; });
    // The temporary SmartPtr holds the user until removeUser returns, although the list entry that
    // found points to goes away during the call.
    if (found != users.end()) {
        // removeUser drops the first entry of that user, which is this one.
        manager.removeUser(base::core::SmartPtr<orrery::core::User>(*found).get());
    }
}

} // namespace orrery::protocol
