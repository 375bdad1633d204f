#include "base/core/SystemError.h"

#include "base/core/String.h"

#include <cstring>

namespace base::core {

String systemErrorText(int errorNumber)
{
    char buffer[256];
    return String(strerror_r(errorNumber, buffer, sizeof buffer));
}

} // namespace base::core
