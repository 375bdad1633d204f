// engine/midi/tests/MidiProviderWire.h — the MIDI-provider connection as the front end sees it: messages built
// byte by byte, and the engine's replies decoded into one readable line each.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace engine::testing {

/// Little-endian fields in the connection's encoding, chained: Wire().type(2).int32(3).string("Pad").
class Wire {
public:
    Wire& type(std::uint8_t type) { return byte(type); }
    Wire& byte(std::uint8_t value)
    {
        mBytes.push_back(value);
        return *this;
    }
    Wire& int32(std::int32_t value)
    {
        for (int shift = 0; shift < 32; shift += 8) {
            mBytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> shift));
        }
        return *this;
    }
    Wire& ints(std::initializer_list<std::int32_t> values)
    {
        for (const std::int32_t value : values) {
            int32(value);
        }
        return *this;
    }
    /// The binary String with one byte per character.
    Wire& string(const std::string& text)
    {
        int32(static_cast<std::int32_t>(text.size()));
        mBytes.insert(mBytes.end(), text.begin(), text.end());
        return *this;
    }
    Wire& bytes(const std::vector<std::uint8_t>& bytes)
    {
        mBytes.insert(mBytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Wire& append(const Wire& other) { return bytes(other.mBytes); }

    const std::vector<std::uint8_t>& get() const noexcept { return mBytes; }

private:
    std::vector<std::uint8_t> mBytes;
};

/// Reads the engine's replies; a reply cut short ends the list with "cut short".
class ReplyDecoder {
public:
    explicit ReplyDecoder(const std::vector<std::uint8_t>& bytes) : mBytes(bytes) {}

    /// "1 <slot> <count> <message hex>", "2 <slot> <bytes hex>", "3 in:<name> out:<name> …" (4 likewise),
    /// "5 <port> <in|out> <message>", "7 <value>"; an unknown type gives "? <type>" and ends the list.
    std::vector<std::string> lines()
    {
        std::vector<std::string> lines;
        while (mPosition < mBytes.size()) {
            std::ostringstream line;
            const int type = mBytes[mPosition++];
            line << type;
            if (!decode(type, line)) {
                lines.push_back(mPosition > mBytes.size() ? "cut short" : "? " + std::to_string(type));
                break;
            }
            lines.push_back(line.str());
        }
        return lines;
    }

private:
    bool decode(int type, std::ostringstream& line)
    {
        switch (type) {
        case 1:
            line << ' ' << int32() << ' ' << int32() << ' ' << std::hex << int32();
            return mPosition <= mBytes.size();
        case 2: {
            line << ' ' << int32() << std::hex;
            for (std::int32_t length = int32(); length > 0 && mPosition < mBytes.size(); --length) {
                line << ' ' << int{mBytes[mPosition++]};
            }
            return mPosition <= mBytes.size();
        }
        case 3:
        case 4:
            for (std::int32_t count = int32(); count > 0 && mPosition < mBytes.size(); --count) {
                const bool input = mBytes[mPosition++] != 0;
                line << ' ' << (input ? "in:" : "out:") << string();
            }
            return mPosition <= mBytes.size();
        case 5: {
            line << ' ' << string();
            line << ' ' << (mPosition < mBytes.size() && mBytes[mPosition++] != 0 ? "in" : "out");
            line << ' ' << string();
            return mPosition <= mBytes.size();
        }
        case 7:
            line << ' ' << int32();
            return mPosition <= mBytes.size();
        default:
            return false;
        }
    }

    std::int32_t int32()
    {
        std::uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            value |= std::uint32_t{mPosition < mBytes.size() ? mBytes[mPosition] : std::uint8_t{0}} << shift;
            ++mPosition;
        }
        return static_cast<std::int32_t>(value);
    }

    /// One byte per character (the engine's names here are ASCII).
    std::string string()
    {
        const std::int32_t length = int32();
        std::string text;
        for (std::int32_t i = 0; i < length && mPosition < mBytes.size(); ++i) {
            text.push_back(static_cast<char>(mBytes[mPosition++]));
        }
        return text;
    }

    const std::vector<std::uint8_t>& mBytes;
    std::size_t mPosition = 0;
};

} // namespace engine::testing
