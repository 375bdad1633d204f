/*
 * Forwards each overridden stream call to a target stream through locked(), which takes the mutex,
 * runs a small lambda on the target and then flushes if the call ended a line. The lambdas may
 * capture their arguments by reference because locked() runs them before it returns. The println
 * forms and a printed U'\n' count as line ends.
 */
#include "base/core/ThreadSafeOutputStream.h"

#include "base/core/String.h"

#include <mutex>
#include <utility>

namespace base::core {

// The base class is initialised before the members, so the encoding and byte order are read from
// target before the move empties it. target must not be null.
ThreadSafeOutputStream::ThreadSafeOutputStream(SmartPtr<OutputStream> target, bool lineFlush)
    : OutputStream(&target->getEncoding(), target->getEndianMode()), mTarget(std::move(target)),
      mLineFlush(lineFlush)
{
}

template <typename Call>
void ThreadSafeOutputStream::locked(Call&& call, bool endsLine)
{
    std::lock_guard lock(mMutex);
    // When the call throws, the line flush is skipped and the guard still releases the mutex.
    call(*mTarget);
    if (endsLine && mLineFlush) {
        mTarget->flush();
    }
}

void ThreadSafeOutputStream::writeRaw(const void* data, std::size_t length)
{
    locked([&](OutputStream& target) { target.write(data, length); });
}

void ThreadSafeOutputStream::print(const String& text, const TextEncoding& encoding)
{
    locked([&](OutputStream& target) { target.print(text, encoding); });
}

void ThreadSafeOutputStream::print(const StringBuilder& text, const TextEncoding& encoding)
{
    locked([&](OutputStream& target) { target.print(text, encoding); });
}

void ThreadSafeOutputStream::print(const char* utf8, const TextEncoding& encoding)
{
    locked([&](OutputStream& target) { target.print(utf8, encoding); });
}

void ThreadSafeOutputStream::printChar(char32_t character, const TextEncoding& encoding)
{
    // A line break inside a text given to print() causes no line flush; only this single character
    // does.
    locked([&](OutputStream& target) { target.printChar(character, encoding); }, character == U'\n');
}

void ThreadSafeOutputStream::println(const String& text, const TextEncoding& encoding)
{
    locked([&](OutputStream& target) { target.println(text, encoding); }, true);
}

void ThreadSafeOutputStream::println(const StringBuilder& text, const TextEncoding& encoding)
{
    locked([&](OutputStream& target) { target.println(text, encoding); }, true);
}

void ThreadSafeOutputStream::println(const char* utf8, const TextEncoding& encoding)
{
    locked([&](OutputStream& target) { target.println(utf8, encoding); }, true);
}

void ThreadSafeOutputStream::println()
{
    locked([](OutputStream& target) { target.println(); }, true);
}

void ThreadSafeOutputStream::writeString(const String& text)
{
    locked([&](OutputStream& target) { target.writeString(text); });
}

void ThreadSafeOutputStream::flush()
{
    locked([](OutputStream& target) { target.flush(); });
}

void ThreadSafeOutputStream::close()
{
    locked([](OutputStream& target) { target.close(); });
}

} // namespace base::core
