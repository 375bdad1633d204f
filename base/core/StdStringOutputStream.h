// base/core/StdStringOutputStream.h — appends the written bytes to a std::string that it does not own; the
// string must outlive the stream. The usual way to turn a String into UTF-8.
#pragma once

#include "base/core/OutputStream.h"

#include <string>

namespace base::core {

class StdStringOutputStream final : public OutputStream {
public:
    explicit StdStringOutputStream(std::string& target, const TextEncoding* encoding = nullptr,
                                   EndianMode endianMode = EndianMode::BIG) noexcept
        : OutputStream(encoding, endianMode), mTarget(&target)
    {
    }

protected:
    void writeRaw(const void* data, std::size_t length) override
    {
        mTarget->append(static_cast<const char*>(data), length);
    }

private:
    std::string* mTarget;
};

} // namespace base::core
