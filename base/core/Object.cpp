#include "base/core/Object.h"

#include "base/core/Assert.h"
#include "base/core/String.h"

#include <cstdio>
#include <typeinfo>

namespace base::core {

Object::~Object()
{
    mRefCount.exchange(OBJECT_WAS_DELETED_MASK);
}

String Object::toString() const
{
    char address[32];
    std::snprintf(address, sizeof address, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(this)));
    StringBuilder builder;
    builder.append(typeid(*this).name());
    builder.append(U'@');
    builder.append(address);
    return builder.toString();
}

namespace {

/// The report of a release of a destroyed object, out of line: every release checks, and the report's texts
/// would otherwise weigh on each one.
[[gnu::cold, gnu::noinline]] void checkNotDeleted(const std::atomic<std::int32_t>& mRefCount)
{
    constexpr std::int32_t OBJECT_WAS_DELETED_MASK = Object::OBJECT_WAS_DELETED_MASK;
    // The texts name the site as reports have always named it, so that reports stay comparable.
    BASE_ASSERT_AT((mRefCount & OBJECT_WAS_DELETED_MASK) == 0,
                   "Trying to call decrementRefCount() on an object which is already deleted (or junk)",
                   "int base::core::Object::decrementRefCount() const", "base-cpp/core/src/main/cpp/Object", 113);
}

} // namespace

int Object::decrementRefCount() const
{
    if (assertionsEnabled.load(std::memory_order_relaxed) && (mRefCount & OBJECT_WAS_DELETED_MASK) != 0)
        [[unlikely]] {
        checkNotDeleted(mRefCount);
    }
    const std::int32_t count = mRefCount.fetch_sub(1) - 1;
    if (count != 0) {
        return count;
    }
    auto* self = const_cast<Object*>(this);
    if (self->prepareForDeletion()) {
        self->deleteThis();
    }
    return 0;
}

} // namespace base::core
