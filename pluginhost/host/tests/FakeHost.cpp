// A plug-in host that misbehaves on purpose: it opens the pipes as the real host does, answers the first request
// as the sandbox group (argument 2) says, then waits to be killed. Modes: "unknown-id" (a reply for an id that is
// not pending), "bad-ok" (ok byte 2), "bad-notification" (a batch with notification type 17), "close-replies"
// (closes its reply pipe), "early-batch" (a batch for instance 1, which no creation reply announced, then the
// reply).
#include "base/core/NamedPipe.h"
#include "pluginhost/RemotePluginHostProxy.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

int openEnd(const base::core::String& name, bool toClient, int mode)
{
    return base::core::NamedPipe::openPipeFile(name, base::core::NamedPipe::pipePath(name, toClient), mode);
}

void put(std::string& bytes, std::int32_t value)
{
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 11) {
        return 2;
    }
    const std::string mode = argv[2];
    const base::core::String proxyId(argv[5]);
    const auto mainName = pluginhost::RemotePluginHostProxy::pipeName(proxyId, "main");
    const int requests = openEnd(mainName, true, O_RDONLY);
    const int unused = openEnd(mainName, false, O_WRONLY);
    int replies = openEnd(pluginhost::RemotePluginHostProxy::pipeName(proxyId, "async-replies"), false, O_WRONLY);
    // The first request is a ping: its type byte and its id.
    std::uint8_t request[5];
    if (::read(requests, request, sizeof request) != static_cast<ssize_t>(sizeof request)) {
        return 1;
    }
    std::int32_t id;
    std::memcpy(&id, request + 1, sizeof id);
    std::string bytes;
    if (mode == "unknown-id") {
        put(bytes, id + 100);
        bytes.push_back(1);
    } else if (mode == "bad-ok") {
        put(bytes, id);
        bytes.push_back(2);
    } else if (mode == "bad-notification") {
        put(bytes, 0);
        put(bytes, 1);
        put(bytes, 1);
        bytes.push_back(17);
    } else if (mode == "early-batch") {
        // One "plug-in modified" notification, which has no fields.
        put(bytes, 0);
        put(bytes, 1);
        put(bytes, 1);
        bytes.push_back(7);
        put(bytes, id);
        bytes.push_back(1);
    } else if (mode == "close-replies") {
        ::close(replies);
        replies = -1;
    }
    if (replies != -1 && ::write(replies, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        return 1;
    }
    // Until the engine kills it or closes its end.
    char drain[64];
    while (::read(requests, drain, sizeof drain) > 0) {
    }
    static_cast<void>(unused);
    return 0;
}
