// base/core/UUID.h — a 16-byte UUID in text order, parsed from «xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx».
#pragma once

#include <array>
#include <cstdint>

namespace base::core {

class String;

class UUID {
public:
    UUID() noexcept = default;
    explicit UUID(const std::array<std::uint8_t, 16>& bytes) noexcept : mBytes(bytes) {}
    /// Exactly 36 characters, hexadecimal digits of either case, '-' at 8, 13, 18 and 23;
    /// anything else throws InvalidUUIDException.
    explicit UUID(const String& text);

    const std::array<std::uint8_t, 16>& getBytes() const noexcept { return mBytes; }

    bool operator!=(const UUID& other) const noexcept { return mBytes != other.mBytes; }
    bool operator==(const UUID& other) const noexcept { return mBytes == other.mBytes; }
    bool operator<(const UUID& other) const noexcept { return mBytes < other.mBytes; }

private:
    std::array<std::uint8_t, 16> mBytes{};
};

} // namespace base::core
