/*
 * Turns the user record inside the event into a ClientUser tied to this client and adds it to the
 * object manager's users.
 */
#include "orrery/client/UserAddedEvent.h"

#include "orrery/client/Client.h"
#include "orrery/client/ClientUser.h"

#include "orrery/core/ObjectManager.h"

namespace orrery::protocol {

void UserAddedEvent::applyToClient(orrery::client::Client* client)
{
    const base::core::SmartPtr<UserInfo> userInfo(getUserInfo());
    // The lines below dereference userInfo, so this relies on reject not returning.
    if (userInfo == nullptr) {
        reject(base::core::String("The user_added_event names no user"));
    }
    const base::core::SmartPtr<orrery::client::ClientUser> user =
        base::core::makeSmart<orrery::client::ClientUser>(userInfo->getUserName(), userInfo->getUserId(), *client);
    client->getObjectManager()->addUser(user.get());
}

} // namespace orrery::protocol
