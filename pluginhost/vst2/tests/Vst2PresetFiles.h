// pluginhost/vst2/tests/Vst2PresetFiles.h — program and bank files built from the published layout, in either
// byte order, for the preset tests: whole files, and the pieces to build broken ones from.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace pluginhost::test {

/// The bytes of a preset file, field by field. Magic numbers go in as their four characters, as files hold them.
class PresetBytes {
public:
    explicit PresetBytes(bool littleEndian = false) : mLittleEndian(littleEndian) {}

    PresetBytes& magic(const char* four) { return raw(std::string(four, 4)); }
    PresetBytes& number(std::int32_t value)
    {
        const auto bits = static_cast<std::uint32_t>(value);
        for (int i = 0; i < 4; ++i) {
            const int shift = mLittleEndian ? 8 * i : 8 * (3 - i);
            bytes.push_back(static_cast<char>((bits >> shift) & 0xFF));
        }
        return *this;
    }
    PresetBytes& real(float value) { return number(std::bit_cast<std::int32_t>(value)); }
    PresetBytes& raw(const std::string& text)
    {
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    /// The text in a field of the given length, zero-padded.
    PresetBytes& text(const std::string& text, std::size_t length)
    {
        raw(text.substr(0, length));
        bytes.resize(bytes.size() + length - std::min(text.size(), length), '\0');
        return *this;
    }
    PresetBytes& zeros(std::size_t count)
    {
        bytes.resize(bytes.size() + count, '\0');
        return *this;
    }
    PresetBytes& append(const PresetBytes& other)
    {
        bytes.insert(bytes.end(), other.bytes.begin(), other.bytes.end());
        return *this;
    }
    bool isLittleEndian() const noexcept { return mLittleEndian; }

    std::vector<char> bytes;

private:
    bool mLittleEndian;
};

constexpr std::int32_t TEST_PLUGIN_ID = 0x54737431;

/// A program file's header up to its content, with the given kind and declared parameter count.
inline PresetBytes programHeader(bool little, const char* kind, std::int32_t id, std::int32_t numParams,
                                 const char* chunkMagic = "CcnK")
{
    PresetBytes file(little);
    file.magic(chunkMagic).number(52 + 4 * numParams).magic(kind).number(1).number(id).number(3).number(numParams);
    file.text("Program", 28);
    return file;
}

inline PresetBytes parameterProgram(bool little, const std::vector<float>& values, std::int32_t id = TEST_PLUGIN_ID)
{
    PresetBytes file = programHeader(little, "FxCk", id, static_cast<std::int32_t>(values.size()));
    for (const float value : values) {
        file.real(value);
    }
    return file;
}

/// A chunk program whose size field says declared, whatever the length of the chunk that follows.
inline PresetBytes chunkProgram(bool little, const std::string& chunk, std::int32_t declared,
                                std::int32_t id = TEST_PLUGIN_ID)
{
    PresetBytes file = programHeader(little, "FPCh", id, 0);
    return file.number(declared).raw(chunk);
}

inline PresetBytes chunkProgram(bool little, const std::string& chunk)
{
    return chunkProgram(little, chunk, static_cast<std::int32_t>(chunk.size()));
}

/// A bank's header up to its content.
inline PresetBytes bankHeader(bool little, const char* kind, std::int32_t version, std::int32_t numPrograms,
                              std::int32_t currentProgram, std::int32_t id = TEST_PLUGIN_ID)
{
    PresetBytes file(little);
    file.magic("CcnK").number(0).magic(kind).number(version).number(id).number(7).number(numPrograms);
    return file.number(currentProgram).zeros(124);
}

/// A program record inside a bank.
inline PresetBytes bankProgram(bool little, const std::string& name, const std::vector<float>& values,
                               std::int32_t id = TEST_PLUGIN_ID, const char* chunkMagic = "CcnK",
                               const char* kind = "FxCk")
{
    PresetBytes record(little);
    const auto count = static_cast<std::int32_t>(values.size());
    record.magic(chunkMagic).number(52 + 4 * count).magic(kind).number(1).number(id).number(3).number(count);
    record.text(name, 28);
    for (const float value : values) {
        record.real(value);
    }
    return record;
}

inline PresetBytes chunkBank(bool little, std::int32_t version, std::int32_t currentProgram, const std::string& chunk,
                             std::int32_t declared)
{
    PresetBytes file = bankHeader(little, "FBCh", version, 2, currentProgram);
    return file.number(declared).raw(chunk);
}

} // namespace pluginhost::test
