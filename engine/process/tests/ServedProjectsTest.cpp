// The front end's program serves project documents named on its command line: it makes the shared memory that a
// project names where the engine's own shared-memory client finds it, and it refuses a bad project before it
// starts anything.
#include "engine/process/EngineConfiguration.h"
#include "engine/process/EngineStatus.h"
#include "engine/process/tests/ConfigurationModel.h"
#include "engine/process/tests/ProjectDocument.h"

#include "engine/model/core/KestrelDocumentBase.h"

#include "tools/frontend/RecordBuilder.h"
#include "tools/frontend/ServedProjects.h"
#include "tools/frontend/tests/RunningProgram.h"

#include "base/core/Exception.h"
#include "base/core/SharedMemoryClient.h"
#include "base/core/System.h"
#include "base/core/tests/BesideTestProgram.h"
#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

using base::core::tests::besideTestProgram;

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using base::core::String;

// The tests build project documents in a model, let the front end create the shared memory they
// name, and compare what the front end and the engine's client see in it. Later tests put a status
// block and placed records into that memory and read them back, and the last one runs the whole
// program on documents written to files. Handles and slots count from behind the chunk header, so
// a handle's byte is the segment's start plus CHUNK_HEADER_SIZE plus the handle. With 256 bytes
// times 4 blocks, chunk 0 is 1024 bytes long.
constexpr std::int32_t BLOCK_SIZE = 256;
constexpr std::int32_t BLOCK_COUNT = 4;

/// A segment name of this process's own, so that tests running side by side do not replace each other's.
std::string segmentName(const char* what)
{
    // The process id keeps processes apart; the what part must differ between segments within one
    // process.
    return std::string("served-project-test-") + what + "-" + std::to_string(::getpid());
}

/// A project document naming the segment name with the block values.
SmartPtr<orrery::core::ModelObject> projectNaming(orrery::core::Model& model, const std::string& name,
                                                  std::int32_t blockSize, std::int32_t blockCount)
{
    // Nothing is checked here, so a test can hand unusable block values on to the code that must
    // refuse them.
    SmartPtr<orrery::core::ModelObject> document = process_test::newProjectDocument(model, 1);
    auto& project = dynamic_cast<core::KestrelDocumentBase&>(*document);
    project.setEngineSharedMemoryName(String(name.c_str()));
    project.setEngineSharedMemoryBlockSize(blockSize);
    project.setEngineSharedMemoryNumInitialBlocks(blockCount);
    return document;
}

bool segmentExists(const std::string& name)
{
    // The segment is registered under the user-scoped form of the document's name, so the plain
    // name would not find it. Without O_CREAT the probe cannot make the segment it looks for, and
    // any failure to open counts as absent.
    const std::string systemName = base::core::System::makeUserScopedName(String(name.c_str()));
    const int descriptor = ::shm_open(systemName.c_str(), O_RDONLY, 0);
    if (descriptor < 0) {
        return false;
    }
    ::close(descriptor);
    return true;
}

TEST(ServedProjectsTest, TheSegmentIsWhereTheEnginesClientOpensIt)
{
    const SmartPtr<orrery::core::Model> model = newConfigurationModel();
    const std::string name = segmentName("opened");
    const SmartPtr<orrery::core::ModelObject> document = projectNaming(*model, name, BLOCK_SIZE, BLOCK_COUNT);
    const SmartPtr<base::core::SharedMemory> memory = frontend::createProjectSharedMemory(*document);
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->getSize(), std::size_t(BLOCK_SIZE) * BLOCK_COUNT);

    // The engine's view: the last byte of chunk 0 is within reach and the same memory as the front end's.
    base::core::SharedMemoryClient engine(String(name.c_str()), BLOCK_SIZE, BLOCK_COUNT);
    // The handle leaves out the header, so header + handle = 1024 - 1 = 1023, the last byte of the
    // chunk.
    const std::uint32_t lastHandle = BLOCK_SIZE * BLOCK_COUNT - base::core::SharedMemoryClient::CHUNK_HEADER_SIZE - 1;
    *static_cast<std::uint8_t*>(engine.getPointer(lastHandle, 1)) = 0x5A;
    // The byte went in through the client's mapping and is read through the front end's, which
    // shows that both map the same segment at the same offset.
    EXPECT_EQ(static_cast<std::uint8_t*>(memory->getAddress())[BLOCK_SIZE * BLOCK_COUNT - 1], 0x5A);
}

TEST(ServedProjectsTest, DocumentsThatNameNoUsableSegment)
{
    const SmartPtr<orrery::core::Model> model = newConfigurationModel();
    // This document yields a null pointer and no exception, unlike the cases below.
    EXPECT_FALSE(frontend::createProjectSharedMemory(*projectNaming(*model, "", 0, 0)));

    struct Case {
        const char* name;
        SmartPtr<orrery::core::ModelObject> document;
        const char* message;
    };
    // A valid object of another class: it can be asked for the shared memory's name but has no
    // such member.
    SmartPtr<orrery::core::ModelObject> configuration(model->getClass(EngineConfigurationClass::ID)->newInstance());
    configuration->initializeProperties();
    // The first two cases give chunk sizes of 0 x 4 = 0 and 256 x -1 = -256, and both must end in
    // the same message.
    const Case cases[] = {
        {"no block size", projectNaming(*model, segmentName("empty"), 0, BLOCK_COUNT),
         "Invalid size of shared memory chunk 0"},
        {"negative block count", projectNaming(*model, segmentName("negative"), BLOCK_SIZE, -1),
         "Invalid size of shared memory chunk 0"},
        {"a name that is a path", projectNaming(*model, "a/b", BLOCK_SIZE, BLOCK_COUNT),
         "The shared memory's name \"a/b\" is not one name component"},
        {"no project at all", configuration, "is no project document: it has no engine_shared_memory_name"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        try {
            frontend::createProjectSharedMemory(*test.document);
            // Without this line a call that returns normally would pass the case unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const base::core::IOException& exception) {
            // Only a part of the message is compared, so text around it, such as what names the
            // object, may vary.
            EXPECT_NE(exception.getMessage().toUtf8().find(test.message), std::string::npos)
                << exception.getMessage().toUtf8();
        }
    }
}

// The program reads the engine's status block where the engine writes it: every figure as the engine's writer
// put it, and nothing for a slot whose block does not lie inside chunk 0, the only chunk the program makes.
TEST(ServedProjectsTest, TheStatusBlockIsReadAtTheHelpersSlotOrNotAtAll)
{
    const SmartPtr<orrery::core::Model> model = newConfigurationModel();
    const SmartPtr<base::core::SharedMemory> memory =
        frontend::createProjectSharedMemory(*projectNaming(*model, segmentName("status"), BLOCK_SIZE, BLOCK_COUNT));
    ASSERT_TRUE(memory);
    // The numbers differ from each other, so two swapped fields would show in the printed line.
    // 1LL << 40 does not fit in 32 bits and would expose a narrowed field, and the fractions are
    // exact in binary, so they print without rounding.
    const core::EngineStatus written{0.25f, true, 0.5f, 1LL << 40, -3, true, 0.75f, false, 1.5f, -2.5f, 7, true};
    constexpr auto BLOCK = static_cast<std::int32_t>(core::ENGINE_STATUS_BLOCK_SIZE);
    // Header + slot + block comes to exactly 1024 here, so one byte more is already outside.
    constexpr std::int32_t LAST_FITTING =
        BLOCK_SIZE * BLOCK_COUNT - static_cast<std::int32_t>(base::core::SharedMemoryClient::CHUNK_HEADER_SIZE) - BLOCK;
    // The bits from 24 up choose the chunk: (1 << 24) | 40 has the fitting offset 40 but lies in
    // chunk 1, so a reader that dropped the upper bits would wrongly accept it.
    const struct {
        const char* name;
        bool memory;
        std::int32_t slot;
        bool read;
    } rows[] = {
        {"a slot that fits", true, 40, true},
        {"a slot that ends exactly at the chunk's end", true, LAST_FITTING, true},
        {"a slot one byte short", true, LAST_FITTING + 1, false},
        {"a slot of chunk 1", true, (1 << 24) | 40, false},
        {"no slot", true, -1, false},
        {"no shared memory", false, 40, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clearing removes the block the row before wrote, so a reading can come only from this
        // row's write.
        std::memset(memory->getAddress(), 0, memory->getSize());
        // The refused rows must not write: LAST_FITTING + 1 would run one byte past the segment,
        // and the chunk 1 slot would land far beyond it.
        if (row.read) {
            core::writeEngineStatusBlock(written, static_cast<unsigned char*>(memory->getAddress()) +
                                                      base::core::SharedMemoryClient::CHUNK_HEADER_SIZE + row.slot);
        }
        const frontend::ServedProject project{{100, "project.json"}, row.memory ? memory : nullptr, row.slot};
        const std::optional<frontend::EngineStatusReading> status = frontend::readEngineStatus(project);
        // This has to be an assertion that stops the test, because the status is dereferenced
        // below.
        ASSERT_EQ(status.has_value(), row.read);
        if (row.read) {
            EXPECT_EQ(frontend::engineStatusLine(100, *status),
                      "Engine status of project 100: load 0.25, busy 1, jitter 0.5, media read 1099511627776, "
                      "media memory -3, media underrun 1, sample writer 0.75, recording underrun 0, MIDI clock 1.5, "
                      "link -2.5, Quench 7, device timestamps 1");
        }
    }
}

// A record placed before the engine starts gets the header word that the engine's analysis nodes read its size
// from, in the 8 bytes before the handle's place; a handle or size that chunk 0 cannot hold is refused.
TEST(ServedProjectsTest, APlacedRecordGetsItsHeaderWordInsideChunkZeroOnly)
{
    // The word takes the 8 bytes before the handle, so for handle 7 it would start at -1.
    EXPECT_FALSE(frontend::parsePlacedRecord("7=16")) << "no room for the word";
    // 16777224 is 2^24 + 8: offset 8 has room for the word, so the chunk bits alone cause the
    // refusal.
    EXPECT_FALSE(frontend::parsePlacedRecord("16777224=16")) << "chunk 1";
    // 16777216 is 2^24, one more than 24 bits can hold.
    EXPECT_FALSE(frontend::parsePlacedRecord("64=16777216")) << "beyond the 24 size bits";
    // Missing parts, signs, trailing letters and hexadecimal must all give no record, never a
    // partly read one.
    for (const char* text : {"", "=", "64=", "=16", "64", "-8=16", "64=-1", "64=16x", "0x40=16"}) {
        EXPECT_FALSE(frontend::parsePlacedRecord(text)) << text;
    }

    const SmartPtr<orrery::core::Model> model = newConfigurationModel();
    const SmartPtr<base::core::SharedMemory> memory =
        frontend::createProjectSharedMemory(*projectNaming(*model, segmentName("placed"), BLOCK_SIZE, BLOCK_COUNT));
    ASSERT_TRUE(memory);
    const frontend::ServedProject project{{100, "project.json"}, memory, -1};
    // The bytes behind the header, and so also the first handle past the chunk's end.
    constexpr std::uint32_t CHUNK = BLOCK_SIZE * BLOCK_COUNT - base::core::SharedMemoryClient::CHUNK_HEADER_SIZE;
    const std::optional<frontend::PlacedRecord> record = frontend::parsePlacedRecord("64=816");
    ASSERT_TRUE(record);
    frontend::placeRecord(project, *record);
    // This record ends at CHUNK - 16 + 16 = CHUNK, the last place where it still fits.
    frontend::placeRecord(project, {CHUNK - 16, 16});
    base::core::SharedMemoryClient engine(String(segmentName("placed").c_str()), BLOCK_SIZE, BLOCK_COUNT);
    // Copying the bytes makes no demand on the alignment of the word's address.
    const auto wordBefore = [&engine](std::uint32_t handle) {
        std::uint64_t word = 0;
        std::memcpy(&word, static_cast<unsigned char*>(engine.getPointer(handle, 1)) - 8, sizeof word);
        return word;
    };
    // The size sits in the low 24 bits beside the mark, so one comparison checks both.
    EXPECT_EQ(wordBefore(64), frontend::PLACED_RECORD_MARK | 816);
    EXPECT_EQ(wordBefore(CHUNK - 16), frontend::PLACED_RECORD_MARK | 16);

    // The first record would end at CHUNK - 15 + 16 = CHUNK + 1. The second is empty, but its word
    // would fill CHUNK to CHUNK + 7, so the word must be checked as well as the record.
    for (const frontend::PlacedRecord& outside : {frontend::PlacedRecord{CHUNK - 15, 16},
                                                  frontend::PlacedRecord{CHUNK + 8, 0}}) {
        SCOPED_TRACE(outside.handle);
        EXPECT_THROW(frontend::placeRecord(project, outside), base::core::IOException);
    }
    // The record itself is valid; the project's lack of shared memory is what gets it refused.
    EXPECT_THROW(frontend::placeRecord({{100, "project.json"}, nullptr, -1}, *record), base::core::IOException);
}

// The program reads every project and makes every segment before it listens or starts the engine; a bad option
// is a usage error (status 2), a bad project a failure (status 1), and neither leaves a segment behind.
TEST(ServedProjectsTest, TheProgramRefusesABadProjectBeforeItStartsAnything)
{
    const SmartPtr<orrery::core::Model> model = newConfigurationModel();
    base::core::tests::TemporaryDirectory directory;
    const std::string good = directory.native("good.json");
    const std::string bad = directory.native("bad.json");
    const std::string name = segmentName("program");
    // The temporary stream is flushed and closed at the end of the statement, so the program later
    // finds a complete file.
    std::ofstream(good) << frontend::toJSONLine(*projectNaming(*model, name, BLOCK_SIZE, BLOCK_COUNT));
    std::ofstream(bad) << frontend::toJSONLine(*projectNaming(*model, segmentName("bad"), 0, BLOCK_COUNT));

    struct Case {
        const char* name;
        std::vector<std::string> projects;
        int status;
    };
    // The cases with status 2 fail on the option itself; 2147483648, for one, is one above the
    // largest int32. Those with status 1 put the good project first, so its segment may already
    // exist when the second project fails.
    const Case cases[] = {
        {"no file", {"100"}, 2},
        {"an empty file name", {"100="}, 2},
        {"an id that is no number", {"x=" + good}, 2},
        {"an id beyond int32", {"2147483648=" + good}, 2},
        {"the id of a closed device", {"0=" + good}, 2},
        {"the id of no project", {"-1=" + good}, 2},
        {"an id given twice", {"100=" + good, "100=" + good}, 2},
        {"a missing file", {"100=" + good, "101=" + directory.native("missing.json")}, 1},
        {"a segment that cannot be made", {"100=" + good, "101=" + bad}, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // /bin/false exits at once, so even a wrongly started engine would not keep running.
        std::vector<std::string> arguments{"--engine", "/bin/false", "--configuration",
                                           besideTestProgram(ENGINE_PROCESS_DEMO_CONFIGURATION)};
        for (const std::string& project : test.projects) {
            arguments.insert(arguments.end(), {"--project", project});
        }
        frontend::tests::RunningProgram program(ENGINE_PROCESS_FRONTEND_PROGRAM, arguments);
        EXPECT_EQ(program.readLine(), "");   // nothing listened
        const int status = program.wait();
        // The exit code means something only after a normal exit, so a program killed by a signal
        // fails the check.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == test.status) << status;
        // This looks for the good project's segment, which must be gone even when only the project
        // after it was refused.
        EXPECT_FALSE(segmentExists(name));
    }
}

} // namespace
} // namespace kst::engine_configuration::testing
