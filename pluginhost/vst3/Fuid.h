// pluginhost/vst3/Fuid.h — a VST 3 class identifier as a value, with its text form: 32 upper-case hexadecimal
// digits, two per byte in storage order, as class id strings and preset files write it.
#pragma once

#include "pluginhost/vst3/Vst3Base.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace pluginhost {

class Fuid {
public:
    /// All zero bytes: the identifier no class has.
    Fuid() noexcept = default;
    /// The 16 bytes at `bytes`.
    explicit Fuid(const char* bytes) noexcept;
    explicit Fuid(const Steinberg::InterfaceId& id) noexcept : Fuid(id.data()) {}

    /// The identifier of a text of exactly 32 hexadecimal digits (either case); none for any other text.
    static std::optional<Fuid> fromString(std::string_view text) noexcept;

    /// The 32 upper-case hexadecimal digits.
    std::string toString() const;

    bool isValid() const noexcept;
    const char* data() const noexcept { return mBytes.data(); }
    void copyTo(Steinberg::TUID target) const noexcept;

    friend bool operator==(const Fuid&, const Fuid&) = default;

private:
    std::array<char, 16> mBytes{};
};

} // namespace pluginhost
