// base/core/System.h — process-wide services: the process output and error streams and standard input,
// environment variables and the deliberate crash used by debug operations.
#pragma once

namespace base::core {

class InputStream;
class OutputStream;
class String;

class System {
public:
    System() = delete;

    /// The process streams; they exist before main() and live until exit. Any thread may print on them; each
    /// call is whole and a line end flushes. Text printed after the last line end or flush is lost at exit.
    static OutputStream* getOutputStream();
    static OutputStream* getErrorStream();
    /// Standard input as a stream, from before main() until exit; one thread at a time.
    static InputStream* getInputStream();

    /// The variable's value decoded from UTF-8, or the empty String when it is not set.
    static String getEnvironmentVariable(const String& name);
    /// Ends the process with the abort report "Illegal state: simulate crash".
    [[noreturn]] static void simulateCrash();
};

} // namespace base::core
