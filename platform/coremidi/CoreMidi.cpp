// The simulated MIDI service: one process-wide registry of endpoints, clients and ports under one mutex, and a
// receive thread that delivers the packet lists sent from sources.
#include "platform/coremidi/CoreMidi.h"

#include "platform/coremidi/SimulatedMidiService.h"
#include "platform/run_loop/RunLoop.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

const CFStringRef kMIDIPropertyName = cfStringConstant("name");
const CFStringRef kMIDIPropertyDisplayName = cfStringConstant("displayName");

namespace {

using Call = SimulatedMidiService::Call;

constexpr std::size_t CALL_COUNT = static_cast<std::size_t>(Call::SEND) + 1;
constexpr std::size_t PACKET_HEADER = offsetof(MIDIPacket, data);

struct Endpoint {
    MIDIEndpointRef ref;
    bool isSource;
    std::string name;
};

struct Client {
    MIDINotifyProc notifyProc;
    void* refCon;
    // The creating thread's loop; the client must be disposed (or the service reset) before that thread ends.
    RunLoop* loop;
};

struct Connection {
    MIDIEndpointRef source;
    void* refCon;
};

struct Port {
    MIDIReadProc readProc; // null for an output port
    void* refCon;
    std::vector<Connection> connections;
};

struct Failure {
    OSStatus status = noErr;
    int count = 0;
};

struct Delivery {
    MIDIEndpointRef source;
    std::vector<std::uint64_t> list; // 8-byte words, so the packet list is aligned
};

class Service {
public:
    static Service& instance()
    {
        static Service service;
        return service;
    }

    ~Service()
    {
        {
            std::lock_guard lock(mMutex);
            mStopping = true;
        }
        mChanged.notify_all();
        if (mReceiver.joinable()) {
            mReceiver.join();
        }
    }

    /// The scripted status of the call, used up by this call; noErr when none is scripted. Under mMutex.
    OSStatus scripted(Call call)
    {
        Failure& failure = mFailures[static_cast<std::size_t>(call)];
        if (failure.count == 0) {
            return noErr;
        }
        --failure.count;
        return failure.status;
    }

    const Endpoint* findEndpoint(MIDIObjectRef ref) const
    {
        const auto it = std::find_if(mEndpoints.begin(), mEndpoints.end(),
                                     [&](const Endpoint& endpoint) { return endpoint.ref == ref; });
        return it == mEndpoints.end() ? nullptr : &*it;
    }

    MIDIEndpointRef add(const std::string& name, bool isSource)
    {
        std::lock_guard lock(mMutex);
        const MIDIEndpointRef ref = mNextRef++;
        mEndpoints.push_back({ref, isSource, name});
        notifyClients(kMIDIMsgObjectAdded, ref, isSource);
        return ref;
    }

    void remove(MIDIEndpointRef ref)
    {
        std::lock_guard delivering(mDeliveryMutex);
        std::lock_guard lock(mMutex);
        const Endpoint* endpoint = findEndpoint(ref);
        if (endpoint == nullptr) {
            return;
        }
        const bool isSource = endpoint->isSource;
        mEndpoints.erase(mEndpoints.begin() + (endpoint - mEndpoints.data()));
        for (auto& [portRef, port] : mPorts) {
            std::erase_if(port.connections, [&](const Connection& connection) { return connection.source == ref; });
        }
        notifyClients(kMIDIMsgObjectRemoved, ref, isSource);
    }

    /// Under mMutex.
    void notifyClients(MIDIMessageID id, MIDIEndpointRef child, bool isSource)
    {
        const MIDIObjectAddRemoveNotification notification{
            id, sizeof(MIDIObjectAddRemoveNotification), 0, kMIDIObjectType_Entity, child,
            isSource ? kMIDIObjectType_Source : kMIDIObjectType_Destination};
        for (const auto& [clientRef, client] : mClients) {
            client.loop->post([this, clientRef = clientRef, generation = mGeneration, notification] {
                MIDINotifyProc notifyProc = nullptr;
                void* refCon = nullptr;
                {
                    std::lock_guard lock(mMutex);
                    const auto it = mClients.find(clientRef);
                    if (generation != mGeneration || it == mClients.end()) {
                        return;
                    }
                    notifyProc = it->second.notifyProc;
                    refCon = it->second.refCon;
                }
                notifyProc(reinterpret_cast<const MIDINotification*>(&notification), refCon);
            });
        }
    }

    void send(MIDIEndpointRef source, const std::vector<SimulatedMidiService::Packet>& packets)
    {
        std::size_t size = sizeof(MIDIPacketList);
        for (const auto& packet : packets) {
            size += PACKET_HEADER + packet.bytes.size() + 3;
        }
        Delivery delivery{source, std::vector<std::uint64_t>((size + 7) / 8, 0)};
        auto* list = reinterpret_cast<MIDIPacketList*>(delivery.list.data());
        MIDIPacket* current = MIDIPacketListInit(list);
        for (const auto& packet : packets) {
            // A packet too long for the service is left out.
            if (MIDIPacket* added = MIDIPacketListAdd(list, size, current, packet.timeStamp, packet.bytes.size(),
                                                      packet.bytes.data())) {
                current = added;
            }
        }
        {
            std::lock_guard lock(mMutex);
            const Endpoint* endpoint = findEndpoint(source);
            if (endpoint == nullptr || !endpoint->isSource) {
                return;
            }
            if (!mReceiver.joinable()) {
                mReceiver = std::thread([this] { receive(); });
            }
            mDeliveries.push_back(std::move(delivery));
        }
        mChanged.notify_all();
    }

    void receive()
    {
        std::unique_lock lock(mMutex);
        for (;;) {
            mChanged.wait(lock, [&] { return mStopping || !mDeliveries.empty(); });
            if (mDeliveries.empty()) {
                return;
            }
            const Delivery delivery = std::move(mDeliveries.front());
            mDeliveries.pop_front();
            mDelivering = true;
            lock.unlock();
            deliver(delivery);
            lock.lock();
            mDelivering = false;
            mChanged.notify_all();
        }
    }

    void deliver(const Delivery& delivery)
    {
        // Held across the callbacks, so that a port disconnected or disposed elsewhere gets none afterwards.
        std::lock_guard delivering(mDeliveryMutex);
        std::vector<MIDIPortRef> targets;
        {
            std::lock_guard lock(mMutex);
            for (const auto& [portRef, port] : mPorts) {
                targets.push_back(portRef);
            }
        }
        const auto* list = reinterpret_cast<const MIDIPacketList*>(delivery.list.data());
        for (const MIDIPortRef target : targets) {
            // Looked up again each time: an earlier callback may have ended this port.
            MIDIReadProc readProc = nullptr;
            void* refCon = nullptr;
            void* connectionRefCon = nullptr;
            {
                std::lock_guard lock(mMutex);
                const auto it = mPorts.find(target);
                if (it == mPorts.end()) {
                    continue;
                }
                const auto& connections = it->second.connections;
                const auto connection = std::find_if(connections.begin(), connections.end(),
                                                     [&](const Connection& c) { return c.source == delivery.source; });
                if (connection == connections.end()) {
                    continue;
                }
                readProc = it->second.readProc;
                refCon = it->second.refCon;
                connectionRefCon = connection->refCon;
            }
            readProc(list, refCon, connectionRefCon);
        }
    }

    void waitUntilDelivered()
    {
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [&] { return mDeliveries.empty() && !mDelivering; });
    }

    void reset()
    {
        waitUntilDelivered();
        std::lock_guard delivering(mDeliveryMutex);
        std::lock_guard lock(mMutex);
        mEndpoints.clear();
        mClients.clear();
        mPorts.clear();
        mFailures = {};
        mSent.clear();
        ++mGeneration;
    }

    std::recursive_mutex mDeliveryMutex; // taken before mMutex
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<Endpoint> mEndpoints; // in the order they were plugged in
    std::map<MIDIObjectRef, Client> mClients;
    std::map<MIDIObjectRef, Port> mPorts;
    std::array<Failure, CALL_COUNT> mFailures;
    MIDIObjectRef mNextRef = 1;
    std::uint64_t mGeneration = 0;
    std::map<MIDIEndpointRef, std::vector<std::vector<SimulatedMidiService::Packet>>> mSent; // by destination
    std::deque<Delivery> mDeliveries;
    bool mDelivering = false;
    bool mStopping = false;
    std::thread mReceiver;
};

Service& service() { return Service::instance(); }

ItemCount countEndpoints(bool isSource)
{
    std::lock_guard lock(service().mMutex);
    return static_cast<ItemCount>(std::count_if(service().mEndpoints.begin(), service().mEndpoints.end(),
                                                [&](const Endpoint& endpoint) { return endpoint.isSource == isSource; }));
}

MIDIEndpointRef endpointAt(bool isSource, ItemCount index)
{
    std::lock_guard lock(service().mMutex);
    for (const Endpoint& endpoint : service().mEndpoints) {
        if (endpoint.isSource == isSource && index-- == 0) {
            return endpoint.ref;
        }
    }
    return 0;
}

/// Takes a port's connection to the source away; under mDeliveryMutex and mMutex.
OSStatus disconnect(Port& port, MIDIEndpointRef source)
{
    const auto removed = std::erase_if(port.connections, [&](const Connection& c) { return c.source == source; });
    return removed == 0 ? kMIDINoConnection : noErr;
}

} // namespace

MIDIPacket* MIDIPacketListInit(MIDIPacketList* packets)
{
    packets->numPackets = 0;
    return &packets->packet[0];
}

MIDIPacket* MIDIPacketListAdd(MIDIPacketList* packets, ByteCount listSize, MIDIPacket* current, MIDITimeStamp time,
                              ByteCount dataSize, const std::uint8_t* data)
{
    MIDIPacket* packet = packets->numPackets == 0 ? current : MIDIPacketNext(current);
    const auto offset = static_cast<std::size_t>(reinterpret_cast<std::uint8_t*>(packet) -
                                                 reinterpret_cast<std::uint8_t*>(packets));
    if (dataSize > 65535 || offset + PACKET_HEADER + dataSize > listSize) {
        return nullptr;
    }
    packet->timeStamp = time;
    packet->length = static_cast<std::uint16_t>(dataSize);
    if (dataSize > 0) {
        std::memcpy(packet->data, data, dataSize);
    }
    ++packets->numPackets;
    return packet;
}

OSStatus MIDIClientCreate(CFStringRef, MIDINotifyProc notifyProc, void* notifyRefCon, MIDIClientRef* outClient)
{
    RunLoop& loop = RunLoop::current();
    std::lock_guard lock(service().mMutex);
    if (const OSStatus status = service().scripted(Call::CLIENT_CREATE)) {
        return status;
    }
    if (outClient == nullptr) {
        return kMIDIInvalidClient;
    }
    *outClient = service().mNextRef++;
    service().mClients[*outClient] = Client{notifyProc, notifyRefCon, &loop};
    return noErr;
}

OSStatus MIDIClientDispose(MIDIClientRef client)
{
    std::lock_guard lock(service().mMutex);
    return service().mClients.erase(client) == 0 ? kMIDIInvalidClient : noErr;
}

OSStatus MIDIInputPortCreate(MIDIClientRef client, CFStringRef, MIDIReadProc readProc, void* refCon,
                             MIDIPortRef* outPort)
{
    std::lock_guard lock(service().mMutex);
    if (const OSStatus status = service().scripted(Call::INPUT_PORT_CREATE)) {
        return status;
    }
    if (service().mClients.count(client) == 0) {
        return kMIDIInvalidClient;
    }
    if (outPort == nullptr || readProc == nullptr) {
        return kMIDIInvalidPort;
    }
    *outPort = service().mNextRef++;
    service().mPorts[*outPort] = Port{readProc, refCon, {}};
    return noErr;
}

OSStatus MIDIOutputPortCreate(MIDIClientRef client, CFStringRef, MIDIPortRef* outPort)
{
    std::lock_guard lock(service().mMutex);
    if (const OSStatus status = service().scripted(Call::OUTPUT_PORT_CREATE)) {
        return status;
    }
    if (service().mClients.count(client) == 0) {
        return kMIDIInvalidClient;
    }
    if (outPort == nullptr) {
        return kMIDIInvalidPort;
    }
    *outPort = service().mNextRef++;
    service().mPorts[*outPort] = Port{nullptr, nullptr, {}};
    return noErr;
}

OSStatus MIDISend(MIDIPortRef port, MIDIEndpointRef destination, const MIDIPacketList* packets)
{
    std::lock_guard lock(service().mMutex);
    if (const OSStatus status = service().scripted(Call::SEND)) {
        return status;
    }
    const auto it = service().mPorts.find(port);
    if (it == service().mPorts.end() || it->second.readProc != nullptr) {
        return kMIDIInvalidPort;
    }
    const Endpoint* endpoint = service().findEndpoint(destination);
    if (endpoint == nullptr) {
        return kMIDIUnknownEndpoint;
    }
    if (endpoint->isSource) {
        return kMIDIWrongEndpointType;
    }
    std::vector<SimulatedMidiService::Packet> sent;
    const MIDIPacket* packet = &packets->packet[0];
    for (std::uint32_t i = 0; i < packets->numPackets; ++i, packet = MIDIPacketNext(packet)) {
        // Through a plain pointer: the data runs past the declared array.
        const std::uint8_t* data = packet->data;
        sent.push_back({packet->timeStamp, {data, data + packet->length}});
    }
    service().mSent[destination].push_back(std::move(sent));
    return noErr;
}

OSStatus MIDIPortConnectSource(MIDIPortRef port, MIDIEndpointRef source, void* connRefCon)
{
    std::lock_guard lock(service().mMutex);
    if (const OSStatus status = service().scripted(Call::PORT_CONNECT_SOURCE)) {
        return status;
    }
    const auto it = service().mPorts.find(port);
    if (it == service().mPorts.end() || it->second.readProc == nullptr) {
        return kMIDIInvalidPort;
    }
    const Endpoint* endpoint = service().findEndpoint(source);
    if (endpoint == nullptr) {
        return kMIDIUnknownEndpoint;
    }
    if (!endpoint->isSource) {
        return kMIDIWrongEndpointType;
    }
    disconnect(it->second, source);
    it->second.connections.push_back({source, connRefCon});
    return noErr;
}

OSStatus MIDIPortDisconnectSource(MIDIPortRef port, MIDIEndpointRef source)
{
    std::lock_guard delivering(service().mDeliveryMutex);
    std::lock_guard lock(service().mMutex);
    if (const OSStatus status = service().scripted(Call::PORT_DISCONNECT_SOURCE)) {
        return status;
    }
    const auto it = service().mPorts.find(port);
    return it == service().mPorts.end() ? kMIDIInvalidPort : disconnect(it->second, source);
}

OSStatus MIDIPortDispose(MIDIPortRef port)
{
    std::lock_guard delivering(service().mDeliveryMutex);
    std::lock_guard lock(service().mMutex);
    if (const OSStatus status = service().scripted(Call::PORT_DISPOSE)) {
        return status;
    }
    return service().mPorts.erase(port) == 0 ? kMIDIInvalidPort : noErr;
}

ItemCount MIDIGetNumberOfSources() { return countEndpoints(true); }
MIDIEndpointRef MIDIGetSource(ItemCount index) { return endpointAt(true, index); }
ItemCount MIDIGetNumberOfDestinations() { return countEndpoints(false); }
MIDIEndpointRef MIDIGetDestination(ItemCount index) { return endpointAt(false, index); }

OSStatus MIDIObjectGetStringProperty(MIDIObjectRef object, CFStringRef property, CFStringRef* string)
{
    std::lock_guard lock(service().mMutex);
    if (const OSStatus status = service().scripted(Call::OBJECT_GET_STRING_PROPERTY)) {
        return status;
    }
    const Endpoint* endpoint = service().findEndpoint(object);
    if (endpoint == nullptr) {
        return kMIDIObjectNotFound;
    }
    if (property != kMIDIPropertyName && property != kMIDIPropertyDisplayName) {
        return kMIDIUnknownProperty;
    }
    if (string == nullptr) {
        return kMIDIWrongPropertyType;
    }
    *string = CFStringCreateWithCString(kCFAllocatorDefault, endpoint->name.c_str(), kCFStringEncodingUTF8);
    return noErr;
}

MIDIEndpointRef SimulatedMidiService::addSource(const std::string& name) { return service().add(name, true); }
MIDIEndpointRef SimulatedMidiService::addDestination(const std::string& name) { return service().add(name, false); }
void SimulatedMidiService::remove(MIDIEndpointRef endpoint) { service().remove(endpoint); }

void SimulatedMidiService::rename(MIDIEndpointRef endpoint, const std::string& name)
{
    std::lock_guard lock(service().mMutex);
    for (Endpoint& listed : service().mEndpoints) {
        if (listed.ref == endpoint) {
            listed.name = name;
        }
    }
}

void SimulatedMidiService::failNextCalls(Call call, OSStatus status, int count)
{
    std::lock_guard lock(service().mMutex);
    service().mFailures[static_cast<std::size_t>(call)] = Failure{status, std::max(count, 0)};
}

void SimulatedMidiService::send(MIDIEndpointRef source, const std::vector<Packet>& packets)
{
    service().send(source, packets);
}

std::vector<std::vector<SimulatedMidiService::Packet>> SimulatedMidiService::sentTo(MIDIEndpointRef destination)
{
    std::lock_guard lock(service().mMutex);
    const auto it = service().mSent.find(destination);
    return it == service().mSent.end() ? std::vector<std::vector<Packet>>{} : it->second;
}

void SimulatedMidiService::waitUntilDelivered() { service().waitUntilDelivered(); }
void SimulatedMidiService::reset() { service().reset(); }

} // namespace platform
