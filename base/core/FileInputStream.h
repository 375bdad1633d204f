// base/core/FileInputStream.h — reads a file through its stdio stream, whose own buffer serves small reads. Used
// by one thread at a time.
#pragma once

#include "base/core/InputStream.h"
#include "base/core/String.h"

#include <cstdio>

namespace base::core {

class FileInputStream final : public AbstractInputStream {
public:
    /// Opens the file at the native path; a null encoding means UTF-8. IOException "Could not open file "<path>"
    /// for reading: <error>" when it cannot be opened.
    static SmartPtr<InputStream> open(const String& path, const TextEncoding* encoding);

    ~FileInputStream() override;

    /// A failing fclose is printed on the process error stream, not thrown.
    void close() override;

protected:
    /// IOException "fread() error: <error>" when the read fails.
    std::size_t readRaw(void* data, std::size_t length) override;

private:
    FileInputStream(const String& path, const TextEncoding* encoding) noexcept;

    String mPath;
    std::FILE* mFile = nullptr;
};

} // namespace base::core
