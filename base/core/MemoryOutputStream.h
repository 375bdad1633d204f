// base/core/MemoryOutputStream.h — writes into a block of memory of fixed capacity that it does not own; the
// block must outlive the stream. The free part of the block is the stream's window, so typed writes never
// leave the inline path. A write that does not fit throws and writes nothing.
#pragma once

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"

namespace base::core {

class MemoryOutputStream final : public OutputStream {
public:
    MemoryOutputStream(void* data, std::size_t capacity, const TextEncoding* encoding = nullptr,
                       EndianMode endianMode = EndianMode::BIG) noexcept
        : OutputStream(encoding, endianMode)
    {
        auto* bytes = static_cast<std::uint8_t*>(data);
        setWindow(bytes, bytes + capacity);
    }

protected:
    /// Only reached when the bytes do not fit in what is left of the block.
    void writeRaw(const void*, std::size_t) override { throw IOException("End of valid memory area reached"); }
};

} // namespace base::core
