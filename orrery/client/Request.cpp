#include "orrery/client/Request.h"

#include "orrery/client/RequestRejectedException.h"

#include "orrery/core/ClassDefinition.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace orrery::protocol {
namespace {

// The class ids of the Sync classes, in ascending order; they are wire constants and never change.
constexpr std::array<std::int32_t, 19> SYNC_CLASS_IDS = {18, 27, 34, 37, 42, 53, 54, 56, 59, 66,
                                                         67, 78, 85, 89, 90, 93, 94, 98, 107};

} // namespace

bool Request::isSync() const noexcept
{
    return std::binary_search(SYNC_CLASS_IDS.begin(), SYNC_CLASS_IDS.end(), getClassDefinition()->getId());
}

void Request::reject(const base::core::String& reason) const
{
    throw RequestRejectedException(reason + base::core::String(". Change request: ") + toString());
}

} // namespace orrery::protocol
