// base/core/StdInputStream.h — reads a standard-library input stream: what is ready first, else a blocking
// read. The standard stream must outlive this one unless this one owns it. Used by one thread at a time.
#pragma once

#include "base/core/InputStream.h"

#include <iosfwd>

namespace base::core {

class StdInputStream final : public AbstractInputStream {
public:
    /// With owns set the standard stream is deleted with this one.
    StdInputStream(std::istream* source, bool owns, const TextEncoding* encoding = nullptr,
                   EndianMode endianMode = EndianMode::BIG) noexcept;
    ~StdInputStream() override;

protected:
    /// IOException "Error reading from stream" when the standard stream fails.
    std::size_t readRaw(void* data, std::size_t length) override;

private:
    std::istream* mSource;
    bool mOwns;
};

} // namespace base::core
