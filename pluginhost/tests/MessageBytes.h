// pluginhost/tests/MessageBytes.h — the bytes a message writes and a reader over bytes, in either byte order,
// for the tests of the plug-in host's formats.
#pragma once

#include "base/core/EndianMode.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/VectorOutputStream.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace pluginhost::test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr base::core::EndianMode BOTH_ORDERS[] = {base::core::EndianMode::BIG, base::core::EndianMode::LITTLE};

template <typename Message>
Bytes bytesOf(const Message& message, base::core::EndianMode order)
{
    Bytes bytes;
    base::core::VectorOutputStream output(bytes, nullptr, order);
    message.write(output);
    return bytes;
}

/// Reads the bytes with read(stream) and expects the stream to be used up.
template <typename Read>
auto readAll(const Bytes& bytes, base::core::EndianMode order, Read&& read)
{
    base::core::MemoryInputStream input(bytes.data(), bytes.size(), nullptr, order);
    auto result = read(input);
    if (input.available() != 0) {
        throw std::logic_error("bytes left over after the reader");
    }
    return result;
}

/// An int32 in the order.
inline void appendInt32(Bytes& bytes, std::int32_t value, base::core::EndianMode order)
{
    base::core::VectorOutputStream output(bytes, nullptr, order);
    output.writeInt32(value);
}

} // namespace pluginhost::test
