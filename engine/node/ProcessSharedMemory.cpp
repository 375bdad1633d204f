#include "engine/node/ProcessSharedMemory.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

#include <utility>

namespace kst::core {

namespace {

// Document thread only, as its users.
base::core::SmartPtr<base::core::SharedMemoryClient>& processClient()
{
    static base::core::SmartPtr<base::core::SharedMemoryClient> client;
    return client;
}

} // namespace

base::core::SharedMemoryClient* getSharedMemoryClient() noexcept
{
    return processClient().get();
}

void setSharedMemoryClient(base::core::SmartPtr<base::core::SharedMemoryClient> client)
{
    processClient() = std::move(client);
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
