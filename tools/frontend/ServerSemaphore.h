// tools/frontend/ServerSemaphore.h — a named semaphore that the front end creates for the engine to open: it
// takes a fresh name of the given prefix and random hex digits, exclusively, so it never takes over a semaphore
// of another process, and it removes exactly that name again when it goes. The name travels to the engine as
// given; both sides derive the system object's name with the user-scoped naming.
//
// Thread-safe: yes.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include <semaphore.h>
#include <string>

namespace frontend {

class ServerSemaphore : private base::core::NonCopyable, private base::core::NonMovable {
public:
    /// IOException "Could not create named semaphore <name>: <error>" when the system refuses.
    ServerSemaphore(const std::string& namePrefix, unsigned initialCount);
    /// Closes the semaphore and unlinks its name; the engine's handle stays valid.
    ~ServerSemaphore();

    /// The name without the user scope, as the engine is told.
    const base::core::String& getName() const noexcept { return mName; }
    /// IOException when the system refuses (the count would overflow).
    void post();

private:
    base::core::String mName;
    std::string mSystemName;
    sem_t* mHandle = SEM_FAILED;
};

} // namespace frontend
