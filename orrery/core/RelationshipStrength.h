// orrery/core/RelationshipStrength.h — the three strengths of a relationship. A relationship refers to one of
// these objects and code compares the address, never the text, so only these three objects may be used.
#pragma once

#include "base/core/String.h"

namespace orrery::core {

/// "weak": an uncounted link.
extern const base::core::String STRENGTH_WEAK;
/// "shared": a counted link that does not make the held object a child.
extern const base::core::String STRENGTH_SHARED;
/// "strong": a counted link that makes the held object a child of the holder.
extern const base::core::String STRENGTH_STRONG;

} // namespace orrery::core
