// Feeds arbitrary bytes to one reader of the plug-in host's formats, chosen when the target is built: notification
// batches, reply bodies (the first byte picks the request's reply type and the byte order), instance states, IO
// states, context menus and requests (a type byte, a request id and the body, as a host reads them). No count a peer sends may size memory before its elements are there, and every
// malformed input ends in the stream's exceptions, with nothing leaked.
#include "base/core/Exception.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/VectorOutputStream.h"
#include "pluginhost/ContextMenuInfo.h"
#include "pluginhost/PluginHostNotification.h"
#include "pluginhost/PluginHostReply.h"
#include "pluginhost/PluginHostRequests.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginInstanceState.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#ifndef PLUGINHOST_FUZZED_READER
#define PLUGINHOST_FUZZED_READER 0
#endif

namespace {

/// What was read writes again without failing.
template <typename Message>
void rewrite(const Message& message, base::core::EndianMode order)
{
    std::vector<std::uint8_t> bytes;
    base::core::VectorOutputStream output(bytes, nullptr, order);
    message.write(output);
}

void readOne(base::core::InputStream& input, base::core::EndianMode order, std::uint8_t selector)
{
    switch (PLUGINHOST_FUZZED_READER) {
    case 0:
        rewrite(pluginhost::PluginNotifications(input), order);
        break;
    case 1: {
        constexpr std::int32_t REPLY_TYPES = 7;
        rewrite(*pluginhost::PluginHostReply::read((selector >> 1) % REPLY_TYPES, input, 1, "preset"), order);
        break;
    }
    case 2:
        rewrite(pluginhost::PluginInstanceState(input), order);
        break;
    case 3:
        rewrite(pluginhost::PluginIOState(input), order);
        break;
    case 4:
        rewrite(pluginhost::ContextMenuInfo(input), order);
        break;
    default: {
        const auto request = pluginhost::createPluginHostRequest(input.readByte());
        if (!request) {
            return;
        }
        if (request->expectsReply()) {
            input.readInt32(); // the request id
        }
        request->readFields(input);
        std::vector<std::uint8_t> bytes;
        base::core::VectorOutputStream output(bytes, nullptr, order);
        request->writeFields(output);
        (void)request->toString();
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The first byte: bit 0 the byte order, the rest the reply type where the reader needs one.
    const std::uint8_t selector = data[0];
    const auto order = (selector & 1) != 0 ? base::core::EndianMode::LITTLE : base::core::EndianMode::BIG;
    base::core::MemoryInputStream input(data + 1, size - 1, nullptr, order);
    try {
        readOne(input, order, selector);
    } catch (const base::core::IOException&) {
    }
    return 0;
}
