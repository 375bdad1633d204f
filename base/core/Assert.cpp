/*
 * Turns failed checks and aborts into text reports on the error stream, then returns, throws or
 * ends the process. A checking site enters through handleAssertionFailure, which consults the
 * listener, the site's ignore flag and the mode queue in that order. The reports share the small
 * append helpers, so the process, file and line parts look the same in each. Whether a debugger
 * was present is probed once during static initialization and cached, because it decides whether
 * the listener may settle a failure alone.
 */
#include "base/core/Assert.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace base::core {

std::atomic<bool> assertionsEnabled{true};
String processLabel;
SmartPtr<OutputStream> assertionListener;
std::deque<int> assertionModes;

namespace {

void appendProcess(StringBuilder& builder)
{
    if (!processLabel.isEmpty()) {
        builder.append(U'[');
        builder.append(processLabel);
        builder.append("] ");
    }
    builder.append(String::valueOf(static_cast<int>(getpid())));
}

void appendFile(StringBuilder& builder, const char* file)
{
    builder.append("\n\nFile: ");
    builder.append(file);
}

void appendLineAndTrailer(StringBuilder& builder, int line)
{
    builder.append("\nLine: ");
    builder.append(String::valueOf(line));
    builder.append("\n\n(stack trace not available on this platform)");
}

// Exists for its initializer: it makes the first call during static initialization, so the cached
// answer describes start-up and not the moment of the first failure.
[[maybe_unused]] const bool DEBUGGER_PROBED_AT_START = wasDebuggerAttachedAtStart();

} // namespace

String formatAssertionFailure(const String& condition, const String& message, const char* function,
                              const char* file, int line)
{
    StringBuilder builder;
    builder.append("Assertion failed in process ");
    appendProcess(builder);
    builder.append("\n\nCondition: ");
    builder.append(condition);
    if (!message.isEmpty()) {
        builder.append(U'\n');
        builder.append(message);
    }
    appendFile(builder, file);
    builder.append("\nFunction: ");
    builder.append(function);
    appendLineAndTrailer(builder, line);
    return builder.toString();
}

void reportAssertionFailure(const String& condition, const String& message, const char* function,
                            const char* file, int line)
{
    OutputStream* errors = System::getErrorStream();
    errors->println(formatAssertionFailure(condition, message, function, file, line));
    // std::abort runs no destructors or exit handlers, so text still buffered in the stream has to
    // go out here.
    errors->flush();
    std::abort();
}

void handleAssertionFailure(const String& condition, const String& message, const char* function,
                            const char* file, int line, const volatile unsigned char* ignoreFlag)
{
    if (assertionListener) {
        StringBuilder entry;
        entry.append(file);
        entry.append(U'\t');
        entry.append(String::valueOf(line));
        entry.append(U'\t');
        entry.append(condition);
        entry.append(U'\t');
        entry.append(message);
        assertionListener->println(entry);
        // Under a debugger the failure goes on past the listener, so that it still reaches the
        // throw or the abort below.
        if (!wasDebuggerAttachedAtStart()) {
            return;
        }
    }
    const String report = formatAssertionFailure(condition, message, function, file, line);
    System::getErrorStream()->println(report);
    // Read again through the volatile pointer, since a debugger may have changed the flag after
    // the site's own check. On return the macro sees the same non-zero flag and prints the ignored
    // report. A null pointer means the site cannot be ignored.
    if (ignoreFlag && *ignoreFlag != 0) {
        return;
    }
    // Only the back element counts; an empty queue or any other mode falls through to the abort.
    if (!assertionModes.empty() && assertionModes.back() == ASSERTION_MODE_THROW) {
        throw AssertionFailedException(report);
    }
    std::abort();
}

void reportAssertionIgnored(const String& condition, const String& message, const char* function,
                            const char* file, int line)
{
    System::getErrorStream()->println(String("Assertion ignored: ") +
                                      formatAssertionFailure(condition, message, function, file, line));
}

void reportAbort(const String& message, const char* file, int line)
{
    StringBuilder builder;
    builder.append("Abort in process ");
    appendProcess(builder);
    if (!message.isEmpty()) {
        builder.append(U'\n');
        builder.append(message);
    }
    appendFile(builder, file);
    appendLineAndTrailer(builder, line);
    OutputStream* errors = System::getErrorStream();
    errors->print(builder);
    errors->flush();
    std::abort();
}

bool isDebuggerAttached()
{
    // Linux names the tracing process in /proc/self/status; 0 means none.
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) {
        return false;
    }
    bool attached = false;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        // The number follows a tab, which strtol skips: "TracerPid:\t1234" gives true and
        // "TracerPid:\t0" gives false. If no line matches, the answer stays false.
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            attached = std::strtol(line + 10, nullptr, 10) != 0;
            break;
        }
    }
    std::fclose(status);
    return attached;
}

bool wasDebuggerAttachedAtStart()
{
    // The first call fixes the value for the rest of the run; a debugger attached later does not
    // change it.
    static const bool attached = isDebuggerAttached();
    return attached;
}

} // namespace base::core
