#include "base/core/NamedPipeOutputStream.h"

#include "base/core/Exception.h"
#include "base/core/String.h"
#include "base/core/SystemError.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <unistd.h>
#include <utility>

namespace base::core {

namespace {

void ignoreSignal(int)
{
}

/// A write to a pipe whose reader has gone raises SIGPIPE, which would end the process. A handler that does
/// nothing turns it into the EPIPE error of the write. Unlike SIG_IGN, a handler is reset to the default by
/// exec, so the child processes that the engine starts get the usual behaviour. A handler or an ignore that
/// someone else installed is left alone.
void keepBrokenPipesFromEndingTheProcess()
{
    static const bool installed = [] {
        struct sigaction current {};
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction action {};
            action.sa_handler = ignoreSignal;
            action.sa_flags = SA_RESTART;
            sigemptyset(&action.sa_mask);
            ::sigaction(SIGPIPE, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

} // namespace

NamedPipeOutputStream::NamedPipeOutputStream(int descriptor)
    : OutputStream(&TextEncoding::UTF8, EndianMode::LITTLE), mDescriptor(descriptor)
{
    keepBrokenPipesFromEndingTheProcess();
}

NamedPipeOutputStream::~NamedPipeOutputStream()
{
    if (mDescriptor != -1) {
        ::close(mDescriptor);
    }
}

void NamedPipeOutputStream::close()
{
    if (mDescriptor == -1) {
        return;
    }
    // Linux releases the descriptor even when close reports an interruption; only other errors are failures.
    if (::close(std::exchange(mDescriptor, -1)) != 0 && errno != EINTR) {
        throw IOException(String("Could not close named pipe: ") + systemErrorText(errno));
    }
}

void NamedPipeOutputStream::writeRaw(const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
        if (mDescriptor == -1) {
            throw IOException("Output pipe has been closed");
        }
        const ssize_t count = ::write(mDescriptor, bytes, length);
        if (count >= 0) {
            bytes += count;
            length -= static_cast<std::size_t>(count);
        } else if (errno != EINTR) {
            throw IOException(String("Error writing to named pipe: ") + systemErrorText(errno));
        }
    }
}

} // namespace base::core
