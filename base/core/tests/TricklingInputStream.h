// base/core/tests/TricklingInputStream.h — reads bytes that it does not own (they must outlive the stream) at
// most a given number per read, and holds no window, so every read reaches readRaw: data as a socket or pipe
// delivers it, a packet at a time.
#pragma once

#include "base/core/InputStream.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace base::core::tests {

class TricklingInputStream final : public AbstractInputStream {
public:
    TricklingInputStream(std::string_view bytes, std::size_t bytesPerRead, const TextEncoding* encoding = nullptr)
        : AbstractInputStream(encoding), mBytes(bytes), mBytesPerRead(bytesPerRead)
    {
    }

protected:
    std::size_t readRaw(void* data, std::size_t length) override
    {
        const std::size_t count = std::min({length, mBytesPerRead, mBytes.size() - mPosition});
        std::memcpy(data, mBytes.data() + mPosition, count);
        mPosition += count;
        return count;
    }

private:
    std::string_view mBytes;
    std::size_t mBytesPerRead;
    std::size_t mPosition = 0;
};

} // namespace base::core::tests
