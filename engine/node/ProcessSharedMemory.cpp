#include "engine/node/ProcessSharedMemory.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

#include <atomic>
#include <cstring>
#include <utility>

namespace kst::core {

namespace {

// Document thread only, as its users.
base::core::SmartPtr<base::core::SharedMemoryClient>& processClient()
{
    static base::core::SmartPtr<base::core::SharedMemoryClient> client;
    return client;
}

// Read on the audio thread, which must never look at the client's pointer itself.
std::atomic<bool> clientExists{false};

} // namespace

base::core::SharedMemoryClient* getSharedMemoryClient() noexcept
{
    return processClient().get();
}

bool sharedMemoryClientExists() noexcept
{
    return clientExists.load(std::memory_order_acquire);
}

void setSharedMemoryClient(base::core::SmartPtr<base::core::SharedMemoryClient> client)
{
    // Cleared before the old client (and its mappings) goes, set only once the new one is in force.
    clientExists.store(false, std::memory_order_release);
    processClient() = std::move(client);
    clientExists.store(processClient().get() != nullptr, std::memory_order_release);
}

void releaseRecord(void* address) noexcept
{
    if (address == nullptr || !sharedMemoryClientExists()) {
        return;
    }
    // The front end keeps its word right before every record; only the record size in the low 24 bits stays.
    unsigned char* header = static_cast<unsigned char*>(address) - sizeof(std::uint64_t);
    std::uint64_t word = 0;
    std::memcpy(&word, header, sizeof word);
    word &= 0xFFFFFFu;
    std::memcpy(header, &word, sizeof word);
}

void* resolveSharedMemoryHandle(std::int32_t handle, std::size_t accessSize)
{
    base::core::SharedMemoryClient* client = getSharedMemoryClient();
    if (handle == -1 || client == nullptr) {
        return nullptr;
    }
    try {
        return client->getPointer(static_cast<std::uint32_t>(handle), accessSize);
    } catch (const base::core::IOException& exception) {
        base::core::System::getErrorStream()->println(base::core::String("Shared memory slot not resolved: ") +
                                                      exception.getMessage());
        return nullptr;
    }
}

} // namespace kst::core
