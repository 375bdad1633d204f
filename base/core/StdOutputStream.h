// base/core/StdOutputStream.h — writes to a standard-library output stream. Every write, line and flush holds
// the stream's recursive mutex, so lines printed from different threads on one StdOutputStream do not mix.
#pragma once

#include "base/core/Mutex.h"
#include "base/core/OutputStream.h"

#include <iosfwd>
#include <mutex>

namespace base::core {

class StdOutputStream final : public OutputStream {
public:
    /// With owns set the standard stream is deleted with this one; with checkErrors a failed write throws
    /// IOException "Error writing data".
    StdOutputStream(std::ostream* target, bool owns, bool checkErrors, const TextEncoding* encoding = nullptr,
                    EndianMode endianMode = EndianMode::BIG);
    ~StdOutputStream() override;

    using OutputStream::println;
    void println(const String& text, const TextEncoding& encoding) override;
    void println(const char* utf8, const TextEncoding& encoding) override;
    void flush() override;

protected:
    void writeRaw(const void* data, std::size_t length) override;

private:
    std::ostream* mTarget;
    bool mOwns;
    bool mCheckErrors;
    RecursiveMutex mMutex;
};

} // namespace base::core
