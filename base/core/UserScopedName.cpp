/*
 * Derives a name from the USER variable and the given name: the Base64 text of the MD5 digest over
 * both, joined by a dash.
 */
#include "base/core/System.h"

#include "base/core/Base64.h"
#include "base/core/MD5.h"
#include "base/core/String.h"

#include <cstdint>

namespace base::core {

std::string System::makeUserScopedName(const String& name)
{
    const std::string text = (getEnvironmentVariable("USER") + "-" + name).toUtf8();
    MD5 md5;
    md5.update(text.data(), text.size());
    std::uint8_t digest[MD5::DIGEST_SIZE];
    md5.finish(digest);
    return encodeBase64(digest, sizeof digest);
}

} // namespace base::core
