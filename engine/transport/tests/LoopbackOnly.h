// engine/transport/tests/LoopbackOnly.h — whether this process sees no network interface but the loopback one,
// the condition under which a Link session (the tests', the benchmark's) can announce itself to nobody beyond
// the machine.
#pragma once

#include <ifaddrs.h>

#include <cstring>

namespace kst::transport_test {

inline bool seesOnlyLoopback()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    bool only = true;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        only = only && std::strcmp(entry->ifa_name, "lo") == 0;
    }
    freeifaddrs(list);
    return only;
}

} // namespace kst::transport_test
