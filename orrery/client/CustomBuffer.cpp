/*
 * Removes a dying buffer from its client unless detach() has already cleared the pointer.
 */
#include "orrery/client/CustomBuffer.h"

#include "orrery/client/Client.h"

namespace orrery::client {

CustomBuffer::~CustomBuffer()
{
    if (mClient != nullptr) {
        mClient->removeCustomBuffer(this);
    }
}

} // namespace orrery::client
