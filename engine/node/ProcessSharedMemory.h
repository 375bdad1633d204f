// engine/node/ProcessSharedMemory.h — the front end's shared memory of the connected project, one client for the
// whole process: the project opens it from its document when it makes its object manager, and the meters,
// scopes and value atoms resolve their slots' handles through it.
//
// Document thread only: the client maps chunks on demand and is not safe on two threads at once.
#pragma once

#include "base/core/Object.h"
#include "base/core/SharedMemoryClient.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

/// The client in force; null before any project opened one, or after one named memory that could not be had.
base::core::SharedMemoryClient* getSharedMemoryClient() noexcept;

/// Makes client (which may be null) the one in force; an earlier one goes, and with it its mappings.
void setSharedMemoryClient(base::core::SmartPtr<base::core::SharedMemoryClient> client);

/// The address of accessSize bytes at the slot that handle names; null for the handle -1, without a client, or
/// when the client refuses the handle (logged once per call: the handle is the front end's).
void* resolveSharedMemoryHandle(std::int32_t handle, std::size_t accessSize);

} // namespace kst::core
