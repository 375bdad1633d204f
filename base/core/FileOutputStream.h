// base/core/FileOutputStream.h — writes a file through its stdio stream. open() hands it out behind a 1,024-byte
// BufferedOutputStream, so small typed writes reach stdio in blocks. Used by one thread at a time.
#pragma once

#include "base/core/OutputStream.h"
#include "base/core/String.h"

#include <cstdio>

namespace base::core {

class FileOutputStream final : public OutputStream {
public:
    static constexpr std::size_t BUFFER_CAPACITY = 1024;

    /// Creates or truncates the file at the native path; a null encoding means UTF-8. The result is the buffered
    /// stream around the file stream. IOException "Could not open file "<path>" for writing: <error>".
    static SmartPtr<OutputStream> open(const String& path, const TextEncoding* encoding);

    /// Closes a stream still open without looking at the result.
    ~FileOutputStream() override;

    /// IOException "Could not flush file "<path>": <error>".
    void flush() override;
    /// IOException "Could not close file "<path>": <error>".
    void close() override;

protected:
    /// IOException "Error writing to file "<path>": <error>" when not every byte was written.
    void writeRaw(const void* data, std::size_t length) override;

private:
    FileOutputStream(const String& path, const TextEncoding* encoding) noexcept;

    /// The message for a failed operation: what + " file "<path>": " + the error text.
    String failure(const char* what, int error) const;

    String mPath;
    std::FILE* mFile = nullptr;
};

} // namespace base::core
