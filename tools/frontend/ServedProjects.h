// tools/frontend/ServedProjects.h — the projects that the front-end program serves to its engine, each named on
// the command line as "--project ID=FILE". Every project's document is read and checked before the engine starts,
// and the front end's shared memory that the document names is made then too, so that the engine finds it when
// it opens the project: chunk 0 of the segment "engine_shared_memory_name", which the engine's shared-memory
// client opens as that name followed by "-0" (user-scoped), of "engine_shared_memory_num_initial_blocks" blocks of
// "engine_shared_memory_block_size" bytes, zero-filled. Later chunks are made by a front end that needs more room;
// this one has no use for them.
#pragma once

#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

#include "base/core/SharedMemory.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace frontend {

/// One "--project" option as given.
struct ProjectOption {
    std::int32_t id;
    std::string file;
};

/// "ID=FILE", where ID is a decimal int32 that can name a project (neither 0 nor -1, which the engine
/// configuration's active id uses for closing the device and for no project) and FILE is not empty; nothing for
/// anything else.
std::optional<ProjectOption> parseProjectOption(const std::string& text);

/// A project ready to be served. Its shared memory stays while the object lives; the name goes with it.
struct ServedProject {
    ProjectOption option;
    /// Null when the document names no segment.
    base::core::SmartPtr<base::core::SharedMemory> sharedMemory;
    /// The handle that the document's "engine_shared_memory_helper" gives the engine for its status block; -1
    /// for none.
    std::int32_t statusSlot = -1;
};

/// The engine's status block as the engine leaves it in the project's shared memory on its display ticks.
struct EngineStatusReading {
    float averageLoad;
    std::int32_t busy;
    float jitter;
    std::int64_t mediaReadFigure;
    std::int64_t mediaMemory;
    std::int32_t mediaReadUnderrun;
    float sampleWriterPoolUse;
    std::int32_t recordingUnderrun;
    float midiClockValue;
    float linkValue;
    std::int32_t quenchCompileCount;
    std::int32_t deviceTimestamps;
};

/// The block at the project's status slot; nothing without shared memory or a slot, or for a slot whose block
/// does not lie inside chunk 0 (the only chunk made here).
std::optional<EngineStatusReading> readEngineStatus(const ServedProject& project);

/// A record that the front end places in chunk 0 before the engine starts: the header word in the 8 bytes before
/// the handle's place, as a front end keeps it in front of every record it hands out.
struct PlacedRecord {
    std::uint32_t handle;
    std::uint32_t size;
};

/// "HANDLE=SIZE" in decimal, the place lying in chunk 0 behind a header word (handle 8 and above) and the size
/// fitting the word's 24 size bits; nothing for anything else.
std::optional<PlacedRecord> parsePlacedRecord(const std::string& text);

/// The word a record's place gets: the size in bits 0..23, bit 24 set as the front end's mark that the record is
/// handed out (the engine clears bits 24..63 once it lets go of the record).
constexpr std::uint64_t PLACED_RECORD_MARK = std::uint64_t{1} << 24;

/// Writes the record's header word into the project's chunk 0. IOException "Record <handle> of <size> bytes lies
/// outside chunk 0 of <n> bytes" when the record does not fit, or "Project <id> names no shared memory".
void placeRecord(const ServedProject& project, const PlacedRecord& record);

/// One line: "Engine status of project <id>: load <average load>, busy <0|1>, jitter <j>, ..." with every
/// field of the block.
std::string engineStatusLine(std::int32_t projectId, const EngineStatusReading& status);

/// Reads the option's file with model (readDocumentFile, every member) and makes the shared memory that its document names.
/// IOException "Project <id> (<file>): " and the reason when the file cannot be read, holds no project document
/// or names a segment that cannot be made; nothing is left made then.
ServedProject prepareProject(orrery::core::Model& model, const ProjectOption& option);

/// Chunk 0 of the segment that a project document names; null when its name is empty. IOException when the
/// document has no such attributes (it is no project), when the name is one the engine refuses (not one name
/// component), when the block size or count is not positive or too large ("Invalid size of shared memory chunk
/// 0"), or when the segment cannot be made (SharedMemory::create).
base::core::SmartPtr<base::core::SharedMemory> createProjectSharedMemory(orrery::core::ModelObject& document);

/// The record itself, or every request that a composite record holds (in order, a composite's own requests
/// in its place): one action's changes come as one composite record.
std::vector<orrery::core::ModelObject*> requestsIn(orrery::core::ModelObject& record);

/// The name of the operation that the record (as the engine sent it) invokes on object, such as the engine's
/// "engine_connected" on a document's root; empty for any other record.
std::string operationInvokedOn(orrery::core::ModelObject& record, orrery::core::ModelObject& object);
/// The names of the operations that the record invokes on object, in order: one action's changes come as one
/// composite record, whose requests may invoke several.
std::vector<std::string> operationsInvokedOn(orrery::core::ModelObject& record, orrery::core::ModelObject& object);

} // namespace frontend
