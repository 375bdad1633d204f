// orrery/core/ClassIdentifier.h — how an object input names the class of the object it reads: by id, or, when
// the id is 0, by qualified class name.
#pragma once

#include "base/core/String.h"

#include <cstdint>

namespace orrery::io {

struct ClassIdentifier {
    /// Not 0: names the class; the name is then not consulted.
    std::int32_t id = 0;
    /// A qualified class name ("module.class").
    base::core::String name;
};

} // namespace orrery::io
