// base/core/Base64.h — Base64 in the grouping and padding of RFC 4648, with '-' in place of '/' as the 64th
// character, so that an encoded digest can stand in a file name or a shared-memory name. Safe on any thread.
#pragma once

#include <cstddef>
#include <string>

namespace base::core {

/// Three bytes to four characters, most significant bits first; '=' pads the last group to four characters.
std::string encodeBase64(const void* data, std::size_t length);

} // namespace base::core
