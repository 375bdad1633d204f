// base/core/SharedMemory.h — one mapped POSIX shared-memory segment under the user-scoped form of a logical
// name. Either this process creates it, owns the name and removes the name when the object goes (processes
// that mapped it keep their mappings), or it opens a segment that another process of this user created.
// Segments of other users are refused, and an opened segment must really hold the size asked for, so that no
// access through the mapping can run past its end.
//
// The memory itself is shared without any synchronisation; its users agree on their own protocol. The object
// may be used from any thread.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstddef>
#include <string>

namespace base::core {

struct SharedMemoryGuard;

class SharedMemory final : public Object {
public:
    /// A new segment of the size, zero-filled, replacing one of the same name that an earlier run left behind.
    /// IOException "Could not create shared memory with name "<name>" and size of <size>" + line feed + the
    /// reason, or the same beginning "Could not ftruncate" or "Could not map".
    static SmartPtr<SharedMemory> create(const String& name, std::size_t size);
    /// Maps the first size bytes of the segment that another process created. IOException "Could not open
    /// shared memory with name "<name>" and size of <size>" + line feed + the reason (none of that name,
    /// another user's, smaller than the size), or the same beginning "Could not map".
    /// A peer may cut either kind of segment short later: an access beyond its new end then reaches zero pages
    /// of this process in place of the whole mapping instead of raising SIGBUS (getCutShortCount counts them).
    static SmartPtr<SharedMemory> open(const String& name, std::size_t size);
    /// Mappings whose segment was cut short under them, since the process began. Thread-safe: yes.
    static std::int64_t getCutShortCount() noexcept;

    ~SharedMemory() override;

    void* getAddress() const noexcept { return mAddress; }
    std::size_t getSize() const noexcept { return mSize; }
    const std::string& getSystemName() const noexcept { return mSystemName; }

private:
    SharedMemory(const String& name, std::size_t size);

    /// The message for a failed step: what + " shared memory with name "<name>" and size of <size>\n<reason>".
    String failure(const char* what, const String& reason) const;
    /// The reason the descriptor's segment is unfit, or the empty String.
    String checkOwnerAndSize() const;
    void map();

    String mName;
    std::string mSystemName;
    int mDescriptor = -1;
    bool mOwner = false;
    void* mAddress = nullptr;
    std::size_t mSize;
    /// The opened mapping's place among those the SIGBUS handler guards; null for none.
    SharedMemoryGuard* mGuard = nullptr;
};

} // namespace base::core
