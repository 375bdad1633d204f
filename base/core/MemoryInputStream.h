// base/core/MemoryInputStream.h — reads a block of memory that it does not own; the block must outlive the
// stream. The whole block is the stream's window, so typed reads never leave the inline path.
#pragma once

#include "base/core/InputStream.h"

namespace base::core {

class MemoryInputStream final : public AbstractInputStream {
public:
    MemoryInputStream(const void* data, std::size_t length, const TextEncoding* encoding = nullptr,
                      EndianMode endianMode = EndianMode::BIG) noexcept
        : AbstractInputStream(encoding, endianMode)
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        setWindow(bytes, bytes + length);
    }

protected:
    /// Only reached when the window is empty: the end of the data.
    std::size_t readRaw(void*, std::size_t) override { return 0; }
};

} // namespace base::core
