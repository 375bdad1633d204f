// base/core/ThreadSafeOutputStream.h — makes an output stream usable from many threads at once: every call
// holds one recursive mutex while it passes the call on to the target, so a println is never interleaved with
// another thread's output. With line flush on, the target is flushed at each line end inside the same lock;
// the process output and error streams are built that way. Typed writes reach the target whole, one locked
// call each. Callers that need several calls to appear together build the text first and print it once.
#pragma once

#include "base/core/Mutex.h"
#include "base/core/OutputStream.h"

namespace base::core {

/// Thread-safe: yes. Takes the target's encoding and byte order.
class ThreadSafeOutputStream final : public OutputStream {
public:
    ThreadSafeOutputStream(SmartPtr<OutputStream> target, bool lineFlush);

    using OutputStream::print;
    using OutputStream::printChar;
    using OutputStream::println;
    void print(const String& text, const TextEncoding& encoding) override;
    void print(const StringBuilder& text, const TextEncoding& encoding) override;
    void print(const char* utf8, const TextEncoding& encoding) override;
    void printChar(char32_t character, const TextEncoding& encoding) override;
    void println(const String& text, const TextEncoding& encoding) override;
    void println(const StringBuilder& text, const TextEncoding& encoding) override;
    void println(const char* utf8, const TextEncoding& encoding) override;
    void println() override;
    void writeString(const String& text) override;
    void flush() override;
    void close() override;

protected:
    void writeRaw(const void* data, std::size_t length) override;

private:
    /// Runs one call on the target under the lock, then flushes the target when it ended a line.
    template <typename Call>
    void locked(Call&& call, bool endsLine = false);

    // No window: every write reaches writeRaw and the lock.
    SmartPtr<OutputStream> mTarget;
    bool mLineFlush;
    RecursiveMutex mMutex;
};

} // namespace base::core
