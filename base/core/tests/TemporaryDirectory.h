// base/core/tests/TemporaryDirectory.h — a fresh directory under /tmp for one test, removed with everything in
// it afterwards (without following links), and the helpers that file tests share.
#pragma once

#include "base/core/Exception.h"
#include "base/core/String.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace base::core::tests {

class TemporaryDirectory {
public:
    TemporaryDirectory()
    {
        char pattern[] = "/tmp/base-core-test-XXXXXX";
        mNativePath = ::mkdtemp(pattern) ? pattern : "";
    }
    ~TemporaryDirectory() { std::filesystem::remove_all(mNativePath); }

    /// The root-relative path of the directory, or of the entry below it.
    String path(const std::string& below = "") const
    {
        return String((mNativePath.substr(1) + (below.empty() ? "" : "/" + below)).c_str());
    }
    std::string native(const std::string& below = "") const { return "/" + path(below).toUtf8(); }

private:
    std::string mNativePath;
};

/// The message of the IOException that the action throws, or "no exception".
inline std::string ioExceptionMessage(const std::function<void()>& action)
{
    try {
        action();
    } catch (const IOException& exception) {
        return exception.getMessage().toUtf8();
    }
    return "no exception";
}

} // namespace base::core::tests
