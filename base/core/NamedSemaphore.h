// base/core/NamedSemaphore.h — a counting semaphore that other processes reach under the same name, for flow
// control between the engine and its peers. The creator owns the name: it replaces one left behind by an
// earlier run, and removes it again when it goes (processes that opened it keep their handles). An exclusive
// creator never touches a name that exists already, so it cannot take another process's semaphore away. An
// opener only uses a semaphore that another process created.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include <memory>
#include <semaphore.h>
#include <string>

namespace base::core {

/// Thread-safe: yes.
class NamedSemaphore : private NonCopyable, private NonMovable {
public:
    /// Creates the semaphore with the initial count, replacing one of the same name. IOException with the
    /// system's error text when that fails; callers add what they were doing.
    NamedSemaphore(const String& name, unsigned int initialCount);
    /// Opens the semaphore that another process created. IOException with the system's error text when
    /// there is none or it cannot be opened.
    explicit NamedSemaphore(const String& name);
    ~NamedSemaphore();

    /// Creates the semaphore with the initial count only if the name is free; null when it is taken, leaving
    /// the existing semaphore alone. IOException with the system's error text for any other failure.
    static std::unique_ptr<NamedSemaphore> createExclusive(const String& name, unsigned int initialCount);

    void signal();
    /// Blocks until signalled; IOException "Error waiting for semaphore: " + the system's error text when the
    /// wait fails for another reason than an interruption. The semaphore stays usable.
    void wait();
    /// As wait, but gives up after seconds (measured on the monotonic clock): true when signalled, false when
    /// the time ran out. seconds must not be negative.
    bool wait(double seconds);

    /// The name as it was given.
    const String& getName() const noexcept { return mName; }

private:
    enum Kind { CREATED, OPENED };

    NamedSemaphore(const String& name, std::string systemName, sem_t* createdHandle);

    String mName;
    std::string mSystemName;
    Kind mKind;
    sem_t* mHandle;
};

} // namespace base::core
