/*
 * Hands the lock back to its user once releases have matched the acquires, counting the
 * constructor's hold as the first.
 */
#include "orrery/core/Lock.h"

#include "orrery/core/User.h"

namespace orrery::core {

void Lock::release()
{
    if (--mCount == 0) {
        mUser.releaseLock(this);
    }
}

} // namespace orrery::core
