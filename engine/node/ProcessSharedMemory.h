// engine/node/ProcessSharedMemory.h — the front end's shared memory of the connected project, one client for the
// whole process: the project opens it from its document when it makes its object manager, and the meters,
// scopes and value atoms resolve their slots' handles through it.
//
// Document thread only: the client maps chunks on demand and is not safe on two threads at once. The one
// exception is sharedMemoryClientExists and releaseRecord, which the audio thread may call: they read an atomic
// flag that is set once a client is in force and cleared before it goes.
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

/// Whether a client is in force, so that the records resolved through it are still mapped. Any thread.
bool sharedMemoryClientExists() noexcept;

/// Tells the front end that the engine no longer uses the record at address: clears bits 24..63 of the
/// little-endian header word in the 8 bytes before it, keeping the size in bits 0..23. Nothing for null or
/// while no client is in force. Any thread; the nodes that call it leave the graph before the client goes.
void releaseRecord(void* address) noexcept;

/// The address of accessSize bytes at the slot that handle names; null for the handle -1, without a client, or
/// when the client refuses the handle (logged once per call: the handle is the front end's).
void* resolveSharedMemoryHandle(std::int32_t handle, std::size_t accessSize);

} // namespace kst::core
