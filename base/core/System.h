// base/core/System.h — process-wide services: the process output and error streams and standard input,
// environment variables, the user-scoped names of objects shared with other processes and the deliberate crash
// used by debug operations.
#pragma once

#include <string>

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
    /// The 24-character name under which this user's pipes, shared memory and semaphores of the logical name
    /// are found: Base64 (with '-' for '/') of the MD5 of USER + "-" + name in UTF-8. An unset USER counts as
    /// empty. Two users of one machine get different names; so do two logical names.
    static std::string makeUserScopedName(const String& name);
    /// Ends the process with the abort report "Illegal state: simulate crash".
    [[noreturn]] static void simulateCrash();
};

} // namespace base::core
