// engine/notes/tests/NotesTestModel.h — what the note domain's tests share: the core module with this domain's
// and the analysis domain's nodes installed, registered once per test binary with the fixed-block pools; new
// objects of its classes; and a record in a real shared-memory segment, read through a mapping of its own as the
// front end reads it.
#pragma once

#include "engine/analysis/AnalysisNodes.h"
#include "engine/notes/NoteNodes.h"

#include "engine/model/core/KestrelCoreModule.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

#include "engine/node/ProcessSharedMemory.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/SharedMemory.h"
#include "base/core/SharedMemoryClient.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace kst::core::tests {

inline orrery::core::Model& notesModel()
{
    static const base::core::SmartPtr<orrery::core::Model> registered = [] {
        base::core::createFixedBlockPools();
        installNoteNodeFactories();
        installAnalysisNodeFactories();
        base::core::SmartPtr<orrery::core::Model> made(new orrery::core::Model());
        registerKestrelCoreModule(*made);
        return made;
    }();
    return *registered;
}

/// A new object of the class ("module.class"), its properties at their defaults.
template <typename T>
base::core::SmartPtr<T> newObject(const char* qualifiedName)
{
    base::core::SmartPtr<orrery::core::ModelObject> object(
        notesModel().getClass(base::core::String(qualifiedName))->newInstance());
    object->initializeProperties();
    return base::core::SmartPtr<T>(dynamic_cast<T*>(object.get()));
}

/// One block of a segment of its own, made the process's shared-memory client while it lives, and a record of
/// recordSize bytes in it resolved by handle as a helper's is.
struct SharedRecord {
    static constexpr std::int32_t BLOCK_SIZE = 4096;
    static constexpr std::int32_t OFFSET = 16;

    SharedRecord(const char* prefix, std::size_t recordSize)
        : name((prefix + std::to_string(::getpid())).c_str()), chunk(base::core::SharedMemory::create(name + "-1", BLOCK_SIZE)),
          bytes(static_cast<unsigned char*>(chunk->getAddress()) + base::core::SharedMemoryClient::CHUNK_HEADER_SIZE)
    {
        constexpr std::uint64_t HEADER_WORD = 0x5A5A5A5A5A000018u;
        std::memcpy(bytes + OFFSET - 8, &HEADER_WORD, 8);
        setSharedMemoryClient(base::core::SmartPtr<base::core::SharedMemoryClient>(
            new base::core::SharedMemoryClient(name, BLOCK_SIZE, 1)));
        record = resolveSharedMemoryHandle(HANDLE, recordSize);
    }
    ~SharedRecord() { setSharedMemoryClient(nullptr); }

    /// The int32 at the record, through the segment's own mapping.
    std::int32_t load() const
    {
        std::int32_t value = 0;
        std::memcpy(&value, bytes + OFFSET, sizeof value);
        return value;
    }

    static constexpr std::int32_t HANDLE = (1 << 24) | OFFSET;
    const base::core::String name;
    const base::core::SmartPtr<base::core::SharedMemory> chunk;
    unsigned char* const bytes;
    /// The engine's address of the record.
    void* record = nullptr;
};

} // namespace kst::core::tests
