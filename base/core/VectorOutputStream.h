// base/core/VectorOutputStream.h — appends the written bytes to a byte vector that it does not own; the vector
// must outlive the stream. The vector holds every byte as soon as the write returns.
#pragma once

#include "base/core/OutputStream.h"

#include <algorithm>
#include <vector>

namespace base::core {

class VectorOutputStream final : public OutputStream {
public:
    explicit VectorOutputStream(std::vector<std::uint8_t>& target, const TextEncoding* encoding = nullptr,
                                EndianMode endianMode = EndianMode::BIG) noexcept
        : OutputStream(encoding, endianMode), mTarget(&target)
    {
    }

protected:
    /// The vector grows to twice its capacity, or to what the bytes need when that is more: a growth to the
    /// exact size on every write would make a long run of small typed writes quadratic.
    void writeRaw(const void* data, std::size_t length) override
    {
        std::vector<std::uint8_t>& target = *mTarget;
        const std::size_t needed = target.size() + length;
        if (target.capacity() < needed) {
            target.reserve(std::max(2 * target.capacity(), needed));
        }
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        target.insert(target.end(), bytes, bytes + length);
    }

private:
    std::vector<std::uint8_t>* mTarget;
};

} // namespace base::core
