/*
 * Turns errno values into text and opens stdio files, with failure reported as an IOException.
 */
#include "base/core/SystemError.h"

#include "base/core/Exception.h"
#include "base/core/String.h"

#include <cerrno>

#include <cstring>

namespace base::core {

String systemErrorText(int errorNumber)
{
    char buffer[256];
    // The returned pointer is what counts: GNU strerror_r may return a fixed string and leave
    // buffer unused.
    return String(strerror_r(errorNumber, buffer, sizeof buffer));
}

std::FILE* openFile(const String& path, const char* mode, const char* purpose)
{
    std::FILE* file = std::fopen(path.toUtf8().c_str(), mode);
    if (!file) {
        // Saved first, since building the message may change errno.
        const int error = errno;
        throw IOException(String("Could not open file \"") + path + "\" for " + purpose + ": " +
                          systemErrorText(error));
    }
    return file;
}

} // namespace base::core
