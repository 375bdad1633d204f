// orrery/core/internal/Lookup.h — the exact lookups of the schema's ordered maps and the qualified names that
// key them. Private to orrery/core.
#pragma once

#include "base/core/String.h"

namespace orrery::core::internal {

/// The value stored under key, or null.
template <typename Map>
typename Map::mapped_type findIn(const Map& map, const typename Map::key_type& key)
{
    const auto found = map.find(key);
    return found == map.end() ? nullptr : found->second;
}

/// moduleName + "." + name.
inline base::core::String qualify(const base::core::String& moduleName, const base::core::String& name)
{
    base::core::StringBuilder qualifiedName;
    qualifiedName.append(moduleName);
    qualifiedName.append(U'.');
    qualifiedName.append(name);
    return qualifiedName.toString();
}

} // namespace orrery::core::internal
