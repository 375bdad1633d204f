// platform/core_foundation/internal/CFObject.h — DO NOT INCLUDE outside platform/core_foundation. The reference
// count and the virtual destructor that every object of this layer starts with, so that CFRelease and CFRetain
// serve them all.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

struct CFObject {
    virtual ~CFObject() = default;
    mutable std::atomic<std::int64_t> references{1};
};

} // namespace platform
