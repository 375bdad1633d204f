/*
 * Passes bytes to a standard stream under one lock per call. The println overrides take the lock
 * around the whole base-class call, and the mutex is recursive so that writeRaw can take it again
 * on the same thread.
 */
#include "base/core/StdOutputStream.h"

#include "base/core/Exception.h"

#include <ostream>

namespace base::core {

StdOutputStream::StdOutputStream(std::ostream* target, bool owns, bool checkErrors, const TextEncoding* encoding,
                                 EndianMode endianMode)
    : OutputStream(encoding, endianMode), mTarget(target), mOwns(owns), mCheckErrors(checkErrors)
{
}

StdOutputStream::~StdOutputStream()
{
    if (mOwns) {
        delete mTarget;
    }
}

void StdOutputStream::writeRaw(const void* data, std::size_t length)
{
    std::lock_guard lock(mMutex);
    mTarget->write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
    // good is also false after an earlier failure, so a checked stream keeps throwing until its
    // state is cleared.
    if (mCheckErrors && !mTarget->good()) {
        throw IOException("Error writing data");
    }
}

void StdOutputStream::println(const String& text, const TextEncoding& encoding)
{
    std::lock_guard lock(mMutex);
    OutputStream::println(text, encoding);
}

void StdOutputStream::println(const char* utf8, const TextEncoding& encoding)
{
    std::lock_guard lock(mMutex);
    OutputStream::println(utf8, encoding);
}

void StdOutputStream::flush()
{
    std::lock_guard lock(mMutex);
    // Does not consult mCheckErrors; a failure here stays in the target's state.
    mTarget->flush();
}

} // namespace base::core
