// base/core/tests/ScopedEnvironmentVariable.h — sets or unsets an environment variable for one test and restores
// the earlier state afterwards, so that tests sharing a process do not see each other's settings.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace base::core::tests {

class ScopedEnvironmentVariable {
public:
    /// A null value unsets the variable.
    ScopedEnvironmentVariable(const char* name, const char* value) : mName(name)
    {
        if (const char* previous = std::getenv(name)) {
            mPrevious = previous;
        }
        set(value);
    }
    ~ScopedEnvironmentVariable() { set(mPrevious ? mPrevious->c_str() : nullptr); }

    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    void set(const char* value) const
    {
        if (value) {
            ::setenv(mName.c_str(), value, 1);
        } else {
            ::unsetenv(mName.c_str());
        }
    }

    std::string mName;
    std::optional<std::string> mPrevious;
};

} // namespace base::core::tests
