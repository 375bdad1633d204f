/*
 * Opens a project connection in a fixed order: the sample rate is checked, the preamble goes out
 * on the raw socket, and only then does the base class open its streams on that same socket, so
 * nothing of the model connection can get ahead of the preamble.
 */
#include "engine/process/EngineServerConnection.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/Socket.h"
#include "base/core/String.h"

#include <cmath>
#include <limits>
#include <string>

namespace kst::core {

using base::core::SmartPtr;

SmartPtr<EngineServerConnection> EngineServerConnection::create(SmartPtr<base::core::Socket> socket,
                                                                double sampleRate, std::int32_t bufferSize)
{
    const double rounded = std::round(sampleRate);
    // The range test is negated so that NaN, which fails both comparisons, is refused too. 44099.6
    // rounds to 44100 and passes; 0.4 rounds to 0 and throws.
    if (!(rounded >= 1.0 && rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::max()))) {
        throw base::core::IOException(base::core::String("Invalid sample rate: ") +
                                      std::to_string(sampleRate).c_str());
    }
    SmartPtr<EngineServerConnection> connection(new EngineServerConnection(socket));
    base::core::OutputStream& output = *socket->getOutputStream();
    output.write(PROJECT_CONNECTION_MARK);
    output.writeInt32BE(static_cast<std::int32_t>(rounded));
    output.writeInt32BE(bufferSize);
    output.flush();
    connection->openStreams(socket->getInputStream(), socket->getOutputStream());
    return connection;
}

EngineServerConnection::EngineServerConnection(SmartPtr<base::core::Socket> socket)
    : RemoteServerConnection(std::move(socket))
{
}

EngineServerConnection::~EngineServerConnection() = default;

} // namespace kst::core
