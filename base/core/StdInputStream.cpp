/*
 * Fills the caller's buffer from a standard stream, preferring bytes that need no waiting, and
 * answers 0 once the end has been reached.
 */
#include "base/core/StdInputStream.h"

#include "base/core/Exception.h"

#include <algorithm>
#include <istream>
#include <limits>

namespace base::core {

StdInputStream::StdInputStream(std::istream* source, bool owns, const TextEncoding* encoding,
                               EndianMode endianMode) noexcept
    : AbstractInputStream(encoding, endianMode), mSource(source), mOwns(owns)
{
}

StdInputStream::~StdInputStream()
{
    if (mOwns) {
        delete mSource;
    }
}

std::size_t StdInputStream::readRaw(void* data, std::size_t length)
{
    // Asked first, since reading again at the end would only set failbit.
    if (mSource->eof()) {
        return 0;
    }
    auto* characters = static_cast<char*>(data);
    // The standard calls take a signed count, so a larger length is cut to its maximum.
    const auto request = static_cast<std::streamsize>(
        std::min<std::size_t>(length, static_cast<std::size_t>(std::numeric_limits<std::streamsize>::max())));
    const std::streamsize ready = mSource->readsome(characters, request);
    if (ready > 0) {
        return static_cast<std::size_t>(ready);
    }
    // Nothing was ready, so this waits for the full request or the end. With 10 bytes left and 100
    // requested, gcount gives 10 and the next call answers 0.
    mSource->read(characters, request);
    // Running into the end sets failbit together with eofbit; only a failure without the end is an error.
    if (mSource->bad() || (mSource->fail() && !mSource->eof())) {
        throw IOException("Error reading from stream");
    }
    return static_cast<std::size_t>(mSource->gcount());
}

} // namespace base::core
