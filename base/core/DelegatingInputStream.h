// base/core/DelegatingInputStream.h — reads another stream under an encoding and byte order of its own, for
// example a connection read little-endian. Every read goes to the target, which the stream keeps alive.
#pragma once

#include "base/core/InputStream.h"

namespace base::core {

class DelegatingInputStream final : public AbstractInputStream {
public:
    DelegatingInputStream(SmartPtr<InputStream> target, const TextEncoding* encoding = nullptr,
                          EndianMode endianMode = EndianMode::BIG) noexcept
        : AbstractInputStream(encoding, endianMode), mTarget(std::move(target))
    {
    }

    int readByte() override { return mTarget->readByte(); }
    void skip(std::size_t count) override { mTarget->skip(count); }
    std::size_t available() override { return mTarget->available(); }
    void close() override { mTarget->close(); }

protected:
    std::size_t readRaw(void* data, std::size_t length) override { return mTarget->read(data, length); }

private:
    SmartPtr<InputStream> mTarget;
};

} // namespace base::core
