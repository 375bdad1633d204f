// base/core/DelegatingOutputStream.h — writes to another stream under an encoding and byte order of its own,
// for example a connection written little-endian. Every write goes to the target, which the stream keeps alive.
#pragma once

#include "base/core/OutputStream.h"

namespace base::core {

class DelegatingOutputStream final : public OutputStream {
public:
    DelegatingOutputStream(SmartPtr<OutputStream> target, const TextEncoding* encoding = nullptr,
                           EndianMode endianMode = EndianMode::BIG) noexcept
        : OutputStream(encoding, endianMode), mTarget(std::move(target))
    {
    }

    void flush() override { mTarget->flush(); }
    void close() override { mTarget->close(); }

protected:
    void writeRaw(const void* data, std::size_t length) override { mTarget->write(data, length); }

private:
    SmartPtr<OutputStream> mTarget;
};

} // namespace base::core
