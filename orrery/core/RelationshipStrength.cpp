#include "orrery/core/RelationshipStrength.h"

namespace orrery::core {

const base::core::String STRENGTH_WEAK("weak");
const base::core::String STRENGTH_SHARED("shared");
const base::core::String STRENGTH_STRONG("strong");

} // namespace orrery::core
