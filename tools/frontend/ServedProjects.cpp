/*
 * Turns command-line texts into checked values and a project's document into a ServedProject that
 * holds chunk 0 of its shared memory. prepareProject has to come first: it reads the document,
 * creates the segment and notes the status slot. placeRecord and readEngineStatus then work on
 * that same mapped chunk, one writing a record's header word and the other decoding the status
 * block, and both check their bounds against the chunk's size. A separate group looks into
 * records: operationsInvokedOn flattens a record with requestsIn and asks operationInvokedOn about
 * each request.
 */
#include "tools/frontend/ServedProjects.h"

#include "tools/frontend/DocumentFiles.h"

#include "orrery/client/CompositeRequest.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"

#include "base/core/Exception.h"
#include "base/core/SharedMemoryClient.h"

#include <bit>
#include <charconv>
#include <sstream>
#include <string>
#include <type_traits>

namespace frontend {

namespace {

using base::core::SmartPtr;
using base::core::String;

/// Values the active id gives another meaning: no project, and the device closed.
constexpr std::int32_t NO_PROJECT = -1;
constexpr std::int32_t CLOSED_DEVICE = 0;

/// The document's member name as Definition; IOException when it has none of that kind.
template <typename Definition>
Definition& memberOf(orrery::core::ModelObject& document, const char* name)
{
    // A null lookup and a failed cast both give null, so a missing member and one of another kind
    // end in the same exception, and callers can use the reference unchecked.
    auto* definition = dynamic_cast<Definition*>(document.getClassDefinition()->getMember(String(name)));
    if (definition == nullptr) {
        throw base::core::IOException(String("A ") + document.getClassDefinition()->getName() +
                                      " is no project document: it has no " + name);
    }
    return *definition;
}

} // namespace

std::optional<ProjectOption> parseProjectOption(const std::string& text)
{
    // The first equals sign splits the text, so "7=a=b" gives id 7 and file "a=b".
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals + 1 == text.size()) {
        return std::nullopt;
    }
    std::int32_t id = 0;
    const char* end = text.data() + equals;
    const auto [rest, error] = std::from_chars(text.data(), end, id);
    // from_chars stops at the first character that is no digit, so rest has to reach the equals
    // sign: "7x=f" stops at x and is refused. An empty id, as in "=f", and a number beyond int32
    // come back as errors.
    if (error != std::errc() || rest != end || id == NO_PROJECT || id == CLOSED_DEVICE) {
        return std::nullopt;
    }
    return ProjectOption{id, text.substr(equals + 1)};
}

SmartPtr<base::core::SharedMemory> createProjectSharedMemory(orrery::core::ModelObject& document)
{
    // All three attributes are read before the name is tested, so a document without a block size
    // or count is refused even when its name is empty.
    const String name =
        memberOf<orrery::core::StringAttributeDefinition>(document, "engine_shared_memory_name").getValue(document);
    const std::int32_t blockSize =
        memberOf<orrery::core::Int32AttributeDefinition>(document, "engine_shared_memory_block_size")
            .getValue(document);
    const std::int32_t blockCount =
        memberOf<orrery::core::Int32AttributeDefinition>(document, "engine_shared_memory_num_initial_blocks")
            .getValue(document);
    if (name.length() == 0) {
        return nullptr;
    }
    if (!base::core::SharedMemoryClient::isValidSegmentName(name)) {
        throw base::core::IOException(String("The shared memory's name \"") + name + "\" is not one name component");
    }
    // The engine's own client checks the values: the chunk it will open is exactly the one made here.
    const base::core::SharedMemoryClient engineView(name, blockSize, blockCount);
    return base::core::SharedMemory::create(name + "-0", static_cast<std::size_t>(engineView.getChunkSize(0)));
}

std::string operationInvokedOn(orrery::core::ModelObject& record, orrery::core::ModelObject& object)
{
    orrery::core::ClassDefinition& recordClass = *record.getClassDefinition();
    auto* objectId = dynamic_cast<orrery::core::Int32AttributeDefinition*>(recordClass.getMember(String("object_id")));
    auto* operationId =
        dynamic_cast<orrery::core::Int32AttributeDefinition*>(recordClass.getMember(String("operation_id")));
    // The null tests stand before getValue because the last condition dereferences objectId. A
    // request aimed at another object also ends here.
    if (recordClass.getName() != String("invoke_operation_request") || objectId == nullptr ||
        operationId == nullptr || objectId->getValue(record) != object.getObjectId()) {
        return {};
    }
    // The id is looked up in the class of object, not in that of the record. An id that finds
    // nothing, or finds a property, gives the empty string, which operationsInvokedOn takes as no
    // operation.
    orrery::core::MemberDefinition* operation = object.getClassDefinition()->getMember(operationId->getValue(record));
    return operation != nullptr && operation->asProperty() == nullptr ? operation->getName().toUtf8() : std::string();
}

// Flattens depth first: a composite of A, a composite of B and C, and D gives A, B, C, D. The
// pointers are plain ones, and for a single record the result is the address of record itself, so
// record must outlive the vector.
std::vector<orrery::core::ModelObject*> requestsIn(orrery::core::ModelObject& record)
{
    auto* composite = dynamic_cast<orrery::protocol::CompositeRequest*>(&record);
    if (composite == nullptr) {
        return {&record};
    }
    std::vector<orrery::core::ModelObject*> requests;
    for (std::size_t index = 0; index < composite->getRequestCount(); ++index) {
        // Null requests are left out, so callers can dereference each pointer they get.
        if (orrery::core::ModelObject* request = composite->getRequest(index)) {
            const std::vector<orrery::core::ModelObject*> inner = requestsIn(*request);
            requests.insert(requests.end(), inner.begin(), inner.end());
        }
    }
    return requests;
}

std::vector<std::string> operationsInvokedOn(orrery::core::ModelObject& record, orrery::core::ModelObject& object)
{
    std::vector<std::string> operations;
    for (orrery::core::ModelObject* request : requestsIn(record)) {
        if (std::string operation = operationInvokedOn(*request, object); !operation.empty()) {
            operations.push_back(std::move(operation));
        }
    }
    return operations;
}

namespace {

/// The handle in the document's helper's "shared_memory_id"; -1 without a helper.
std::int32_t statusSlotOf(orrery::core::ModelObject& document)
{
    // The relationship itself must exist, or memberOf throws; only its value may be null, which
    // means that the engine has no status block to fill.
    orrery::core::ModelObject* helper =
        memberOf<orrery::core::OneToOneRelationshipDefinition>(document, "engine_shared_memory_helper")
            .getValue(document);
    if (helper == nullptr) {
        return -1;
    }
    return memberOf<orrery::core::Int32AttributeDefinition>(*helper, "shared_memory_id").getValue(*helper);
}

/// The little-endian value at offset of block.
template <typename T>
T littleEndianAt(const unsigned char* block, std::size_t offset)
{
    using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
    // Gathering the value byte by byte works at offsets that are not aligned for T and gives the
    // same result on any host byte order. The final bit_cast needs Bits and T of equal size, so T
    // must have 4 or 8 bytes.
    Bits bits = 0;
    for (std::size_t i = 0; i < sizeof bits; ++i) {
        // The cast comes before the shift because a byte would otherwise be shifted as an int, too
        // narrow for the upper half of a 64-bit value. Bytes 01 02 00 00 give 1 + (2 << 8) = 513.
        bits |= static_cast<Bits>(block[offset + i]) << (8 * i);
    }
    return std::bit_cast<T>(bits);
}

// Must match the offsets that readEngineStatus decodes: the last field starts at 52 and takes 4
// bytes.
constexpr std::size_t STATUS_BLOCK_SIZE = 56;
/// A handle's chunk is its top 8 bits, its offset behind the chunk's header the low 24.
constexpr int CHUNK_SHIFT = 24;
constexpr std::uint32_t OFFSET_MASK = 0xFFFFFF;

} // namespace

std::optional<EngineStatusReading> readEngineStatus(const ServedProject& project)
{
    const auto handle = static_cast<std::uint32_t>(project.statusSlot);
    // Only handles of chunk 0 pass: 0x01000010 has chunk 1 in its top bits and gives nothing,
    // while 0x10 means 16 bytes behind the chunk's header.
    if (!project.sharedMemory || project.statusSlot < 0 || (handle >> CHUNK_SHIFT) != 0) {
        return std::nullopt;
    }
    const std::size_t offset = base::core::SharedMemoryClient::CHUNK_HEADER_SIZE + (handle & OFFSET_MASK);
    // The first test keeps the subtraction in the second from wrapping around. In a chunk of 4096
    // bytes an offset of 4050 leaves 46, too few for the 56 of the block.
    if (offset > project.sharedMemory->getSize() || STATUS_BLOCK_SIZE > project.sharedMemory->getSize() - offset) {
        return std::nullopt;
    }
    const auto* block = static_cast<const unsigned char*>(project.sharedMemory->getAddress()) + offset;
    // The values follow the member order of EngineStatusReading, so a change to either must be
    // made in both. The block is packed, with 64-bit values at 12 and 20, which is why it is
    // decoded field by field and not copied over the struct.
    return EngineStatusReading{
        littleEndianAt<float>(block, 0),          littleEndianAt<std::int32_t>(block, 4),
        littleEndianAt<float>(block, 8),          littleEndianAt<std::int64_t>(block, 12),
        littleEndianAt<std::int64_t>(block, 20),  littleEndianAt<std::int32_t>(block, 28),
        littleEndianAt<float>(block, 32),         littleEndianAt<std::int32_t>(block, 36),
        littleEndianAt<float>(block, 40),         littleEndianAt<float>(block, 44),
        littleEndianAt<std::int32_t>(block, 48),  littleEndianAt<std::int32_t>(block, 52),
    };
}

std::optional<PlacedRecord> parsePlacedRecord(const std::string& text)
{
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
        return std::nullopt;
    }
    PlacedRecord record{};
    const char* const end = text.data() + text.size();
    // Both halves must be used up completely: "64=100" gives handle 64 and size 100, "64=100x"
    // gives nothing. The fields are unsigned, so from_chars refuses a minus sign too.
    const auto [handleEnd, handleError] = std::from_chars(text.data(), text.data() + equals, record.handle);
    const auto [sizeEnd, sizeError] = std::from_chars(text.data() + equals + 1, end, record.size);
    if (handleError != std::errc() || handleEnd != text.data() + equals || sizeError != std::errc() ||
        sizeEnd != end || equals == 0 || equals + 1 == text.size()) {
        return std::nullopt;
    }
    // Chunk 0 only, and room for the word before the place.
    if ((record.handle >> CHUNK_SHIFT) != 0 || record.handle < sizeof(std::uint64_t) || record.size > OFFSET_MASK) {
        return std::nullopt;
    }
    // A record that gets here has a handle from 8 to 0xFFFFFF and a size from 0 to 0xFFFFFF.
    // Whether it fits a project's chunk is only tested in placeRecord, where the chunk's size is
    // known.
    return record;
}

void placeRecord(const ServedProject& project, const PlacedRecord& record)
{
    if (!project.sharedMemory) {
        throw base::core::IOException(String("Project ") + String::valueOf(project.option.id) +
                                      " names no shared memory");
    }
    const std::size_t chunk = project.sharedMemory->getSize();
    const std::size_t place = base::core::SharedMemoryClient::CHUNK_HEADER_SIZE + record.handle;
    // Testing place first keeps chunk - place from wrapping around. A record may end exactly at
    // the chunk's end.
    if (place > chunk || record.size > chunk - place) {
        const std::string message = "Record " + std::to_string(record.handle) + " of " +
                                    std::to_string(record.size) + " bytes lies outside chunk 0 of " +
                                    std::to_string(chunk) + " bytes";
        throw base::core::IOException(String(message.c_str()));
    }
    // The size must stay within 24 bits, as parsePlacedRecord ensures, or it would run into the
    // mark. Size 100 gives 0x01000064, stored as the bytes 64 00 00 01 00 00 00 00.
    const std::uint64_t word = PLACED_RECORD_MARK | record.size;
    // The word ends where the record begins. A handle of at least 8 keeps it behind the chunk's
    // own header; the record's bytes are left as they are.
    auto* header = static_cast<unsigned char*>(project.sharedMemory->getAddress()) + place - sizeof word;
    for (std::size_t i = 0; i < sizeof word; ++i) {
        header[i] = static_cast<unsigned char>(word >> (8 * i));
    }
}

std::string engineStatusLine(std::int32_t projectId, const EngineStatusReading& status)
{
    std::ostringstream line;
    line << "Engine status of project " << projectId << ": load " << status.averageLoad << ", busy " << status.busy
         << ", jitter " << status.jitter << ", media read " << status.mediaReadFigure << ", media memory "
         << status.mediaMemory << ", media underrun " << status.mediaReadUnderrun << ", sample writer "
         << status.sampleWriterPoolUse << ", recording underrun " << status.recordingUnderrun << ", MIDI clock "
         << status.midiClockValue << ", link " << status.linkValue << ", Quench " << status.quenchCompileCount
         << ", device timestamps " << status.deviceTimestamps;
    return line.str();
}

ServedProject prepareProject(orrery::core::Model& model, const ProjectOption& option)
{
    try {
        const SmartPtr<orrery::core::ModelObject> document = readDocumentFile(model, String(option.file.c_str()), JSONMembers::ALL);
        // The members are initialised in order, so the segment already exists when statusSlotOf
        // runs. If that throws, unwinding releases the segment again.
        return ServedProject{option, createProjectSharedMemory(*document), statusSlotOf(*document)};
    } catch (const base::core::Exception& exception) {
        // Any base Exception is turned into an IOException that names the project and file, so a
        // caller serving several projects can tell which one failed.
        throw base::core::IOException(String("Project ") + String::valueOf(option.id) + " (" +
                                      option.file.c_str() + "): " + exception.getMessage());
    }
}

} // namespace frontend
