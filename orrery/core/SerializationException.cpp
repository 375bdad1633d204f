#include "orrery/core/SerializationException.h"

#include <string>

namespace orrery::io {

NestingTooDeepException::NestingTooDeepException()
    : SerializationException(
          base::core::String(("Objects are nested more than " + std::to_string(MAXIMUM_NESTING_DEPTH) + " levels deep.")
                                 .c_str()))
{
}

} // namespace orrery::io
