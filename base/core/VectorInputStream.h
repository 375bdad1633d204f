// base/core/VectorInputStream.h — reads a byte vector that it does not own; the vector must outlive the
// stream. Each read looks at the vector's current size, so bytes appended after construction are read too;
// that is why the stream keeps no window into the vector's storage, which an append may move.
#pragma once

#include "base/core/InputStream.h"

#include <algorithm>
#include <vector>

namespace base::core {

class VectorInputStream final : public AbstractInputStream {
public:
    explicit VectorInputStream(const std::vector<std::uint8_t>& source, const TextEncoding* encoding = nullptr,
                               EndianMode endianMode = EndianMode::BIG) noexcept
        : AbstractInputStream(encoding, endianMode), mSource(&source)
    {
    }

protected:
    std::size_t readRaw(void* data, std::size_t length) override
    {
        if (mPosition >= mSource->size()) {
            return 0;
        }
        const std::size_t count = std::min(length, mSource->size() - mPosition);
        std::memcpy(data, mSource->data() + mPosition, count);
        mPosition += count;
        return count;
    }

private:
    const std::vector<std::uint8_t>* mSource;
    std::size_t mPosition = 0;
};

} // namespace base::core
