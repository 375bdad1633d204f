// base/core/System.h — process-wide services: the process output and error streams, environment variables
// and the deliberate crash used by debug operations.
#pragma once

namespace base::core {

class OutputStream;
class String;

class System {
public:
    System() = delete;

    /// The process streams; they exist before main() and live until exit. Any thread may print on them.
    static OutputStream* getOutputStream();
    static OutputStream* getErrorStream();

    /// The variable's value decoded from UTF-8, or the empty String when it is not set.
    static String getEnvironmentVariable(const String& name);
    /// Ends the process with the abort report "Illegal state: simulate crash".
    [[noreturn]] static void simulateCrash();
};

} // namespace base::core
