// The Quench atom's handshake with the front end over real TCP: the engine executable loads a project (written by
// scripts/demo/test_project.py) whose device holds a Quench atom, and the scripted front end edits the atom's
// entry path and "ready_for_engine" as the front end would. Entries are written by the "quench_cache" classes in
// the compact binary format (engine_atoms_quench_entry_writer); the engine's JIT compiles them. Nothing is read
// while the atom is not ready; a compile is announced, ends with (true, "") and makes the engine ready; a broken
// program, an unreadable, foreign, misclassed or truncated file and a program for another rate each end with
// (false, reason) and leave the installed component as it was.
#include "base/core/tests/BesideTestProgram.h"
#include "tools/frontend/DocumentFiles.h"
#include "tools/frontend/EngineHarness.h"
#include "tools/frontend/RecordBuilder.h"
#include "tools/frontend/ServedProjects.h"

#include "engine/process/tests/TestProjectServing.h"

#include "engine/media/tests/WaveTestSupport.h"

#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/common_atoms/QuenchAtomBase.h"

#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using base::core::String;
using base::core::tests::besideTestProgram;
using orrery::core::ModelObject;
using namespace std::chrono_literals;
using Atom = common_atoms::QuenchAtomClass;

constexpr auto PATIENCE = 60s;
constexpr std::int32_t PROJECT_ID = 100;

/// What the front end heard about the atom, one line each: "started", "finished <0|1> <reason>", "ready <0|1>".
using Heard = std::vector<std::string>;

/// The lines a step waits for: all but the announcements.
std::size_t counted(const Heard& heard)
{
    return static_cast<std::size_t>(std::count_if(heard.begin(), heard.end(), [](const std::string& line) {
        return line != "started";
    }));
}

template <typename Definition>
Definition* member(ModelObject& object, const char* name)
{
    return dynamic_cast<Definition*>(object.getClassDefinition()->getMember(String(name)));
}

/// What record, no composite, tells the front end about the atom of objectId.
void listenToRequest(ModelObject& record, std::int32_t objectId, Heard& heard)
{
    auto* object = member<orrery::core::Int32AttributeDefinition>(record, "object_id");
    if (object == nullptr || object->getValue(record) != objectId) {
        return;
    }
    const std::string kind = record.getClassDefinition()->getName().toUtf8();
    if (kind == "bool_value_change_request" &&
        member<orrery::core::Int32AttributeDefinition>(record, "property_id")->getValue(record) ==
            Atom::IsEngineReadyAttributeDefinition::ID) {
        heard.push_back(std::string("ready ") +
                        (member<orrery::core::BoolAttributeDefinition>(record, "value")->getValue(record) ? "1" : "0"));
        return;
    }
    if (kind != "invoke_operation_request") {
        return;
    }
    const std::int32_t operation = member<orrery::core::Int32AttributeDefinition>(record, "operation_id")->getValue(record);
    if (operation == Atom::StartedCompilingOnEngineOperationDefinition::ID) {
        heard.push_back("started");
    } else if (operation == Atom::FinishedCompilingOnEngineOperationDefinition::ID) {
        auto* arguments = member<orrery::core::OneToManyRelationshipDefinition>(record, "arguments");
        ModelObject* result = arguments->getItem(record, 0);
        ModelObject* reason = arguments->getItem(record, 1);
        heard.push_back(std::string("finished ") +
                        (member<orrery::core::BoolAttributeDefinition>(*result, "value")->getValue(*result) ? "1 " : "0 ") +
                        member<orrery::core::StringAttributeDefinition>(*reason, "value")->getValue(*reason).toUtf8());
    }
}

/// What record (or each request of a composite) tells the front end about the atom of objectId.
void listen(ModelObject& record, std::int32_t objectId, Heard& heard)
{
    for (ModelObject* request : frontend::requestsIn(record)) {
        listenToRequest(*request, objectId, heard);
    }
}

SmartPtr<ModelObject> pathEdit(std::int32_t atom, const std::string& path)
{
    return frontend::RecordBuilder("string_value_change_request")
        .set("object_id", atom)
        .set("property_id", static_cast<std::int32_t>(Atom::CompilerCacheEntryPathAttributeDefinition::ID))
        .set("value", String(path.c_str()))
        .build();
}

SmartPtr<ModelObject> readyEdit(std::int32_t atom, bool ready)
{
    return frontend::RecordBuilder("bool_value_change_request")
        .set("object_id", atom)
        .set("property_id", static_cast<std::int32_t>(Atom::ReadyForEngineAttributeDefinition::ID))
        .set("value", ready)
        .build();
}

class QuenchAtomEndToEndTest : public TestProjectFolder {
protected:
    QuenchAtomEndToEndTest() : TestProjectFolder("quench-atom-e2e-") {}

    /// An entry of the sine program (its text with suffix appended) for rate, mode 0644.
    std::string writeEntry(const std::string& name, int rate = 48000, const std::string& suffix = "",
                           const char* ir = nullptr) const
    {
        std::string source = ir != nullptr ? ir : besideTestProgram(ENGINE_PROCESS_QUENCH_SINE_IR);
        if (!suffix.empty()) {
            std::ifstream in(source);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            source = path(name + ".ll");
            std::ofstream(source) << text << suffix;
        }
        std::string output;
        EXPECT_EQ(engine::tests::runCapturing("'" + besideTestProgram(ENGINE_PROCESS_QUENCH_ENTRY_WRITER) + "' '" +
                                                  path(name) + "' '" + source + "' sine " + std::to_string(rate) +
                                                  " 256 ai:0:1 ao:0:2",
                                              output),
                  0)
            << output;
        return path(name);
    }

    /// The project of the sine atom through the voice sum, its path and readiness as given; the atom's id.
    std::int32_t writeProject(const std::string& entry, bool ready)
    {
        const std::string text = writeTestProject(
            std::string(R"({"notes": [[60, 0.0, 8.0, 1.0]], "atoms": [)") +
            R"({"name": "sine", "class": "quench_atom", "in_ports": ["audio"],)" +
            R"( "out_ports": ["stereo"], "members": {"compiler_cache_entry_path": ")" + entry +
            R"(", "ready_for_engine": )" + (ready ? "true" : "false") +
            R"(}, "inputs": ["pitch"], "polyphonic": true},)" +
            R"( {"name": "sum", "class": "audio_voice_sum_atom", "in_ports": ["stereo"],)" +
            R"( "out_ports": ["stereo"], "inputs": ["sine"], "polyphonic": true}],)" + R"( "output": "sum"})");
        std::smatch found;
        EXPECT_TRUE(std::regex_search(text, found, std::regex(R"re(quench_atom\(1721\)",\s*object_id\s*:\s*(\d+))re")));
        return found.empty() ? -1 : std::stoi(found[1]);
    }

    /// Serves the project to one engine; once it is connected, each step's edits go out and the test waits until
    /// the step's lines were heard (or the patience ran out), then the next step. A step counts its lines but
    /// "started": a compile that ended before the engine looked is not announced. What was heard, in order.
    Heard serve(std::int32_t atom, const std::vector<std::pair<std::vector<SmartPtr<ModelObject>>, std::size_t>>& steps)
    {
        ServedTestProject served(path("project.json"), PATIENCE);
        Heard heard;
        if (!served.project || served.project->getHandshake().id != PROJECT_ID) {
            ADD_FAILURE() << "no connection to project " << PROJECT_ID << ": " << served.harness->getErrors();
            return heard;
        }
        frontend::FrontEndConnection& connection = *served.project;
        ModelObject& document = *served.document;
        std::size_t step = 0;
        std::size_t wanted = SIZE_MAX;
        auto deadline = std::chrono::steady_clock::now() + PATIENCE;
        while (std::chrono::steady_clock::now() < deadline) {
            const SmartPtr<ModelObject> record = connection.nextReceived(100ms);
            if (record) {
                const std::vector<std::string> operations = frontend::operationsInvokedOn(*record, document);
                listen(*record, atom, heard);
                if (wanted == SIZE_MAX &&
                    std::find(operations.begin(), operations.end(), "engine_connected") != operations.end()) {
                    wanted = counted(heard);
                }
            }
            if (wanted == SIZE_MAX || counted(heard) < wanted) {
                continue;
            }
            // The step's lines are in; a little longer for any line that should not come.
            const auto quiet = std::chrono::steady_clock::now() + 300ms;
            while (std::chrono::steady_clock::now() < quiet) {
                if (const SmartPtr<ModelObject> late = connection.nextReceived(50ms)) {
                    listen(*late, atom, heard);
                }
            }
            if (step == steps.size()) {
                break;
            }
            heard.push_back("--");
            for (const SmartPtr<ModelObject>& edit : steps[step].first) {
                connection.send(*edit);
            }
            wanted = counted(heard) + steps[step].second;
            ++step;
            deadline = std::chrono::steady_clock::now() + PATIENCE;
        }
        EXPECT_EQ(step, steps.size()) << "a step's lines did not all come";
        served.configuration->close();
        EXPECT_EQ(served.harness->waitForExit(PATIENCE), std::optional<int>(0)) << served.harness->getErrors();
        return heard;
    }
};

TEST_F(QuenchAtomEndToEndTest, NothingIsReadUntilReadyThenTheCompileIsAnnouncedFinishedAndMakesTheEngineReady)
try {
    const std::string entry = writeEntry("sine.entry");
    const std::int32_t atom = writeProject(entry, false);
    const Heard heard = serve(atom, {{{readyEdit(atom, true)}, 2}});
    const Heard expected = {"--", "started", "finished 1 ", "ready 1"};
    EXPECT_EQ(heard, expected);
} catch (const base::core::Exception& error) {
    FAIL() << error.getMessage().toUtf8();
}

TEST_F(QuenchAtomEndToEndTest, EveryRefusedEntryEndsWithItsReasonAndTheInstalledComponentStays)
try {
    const std::string entry = writeEntry("sine.entry");
    const std::string broken = writeEntry("broken.entry", 48000, "\nthis is not intermediate code\n");
    const std::string otherRate = writeEntry("rate.entry", 44100, "\n; 44.1 kHz\n");
    const std::string writable = writeEntry("writable.entry");
    ::chmod(writable.c_str(), 0666);
    const std::string fifo = path("fifo.entry");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string otherClass = writeEntry("port.entry", 48000, "", "-");
    const std::string truncated = path("truncated.entry");
    {
        std::ifstream in(entry, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        ::chmod(truncated.c_str(), 0644);
    }
    const std::int32_t atom = writeProject(entry, true);
    const struct {
        std::string path;
        const char* reason;
    } refused[] = {
        {broken, "expected top-level entity"},
        {path("missing.entry"), "No such file or directory"},
        {mDirectory.string(), "is not a regular file"},
        {fifo, "is not a regular file"},
        {writable, "may be written by other users"},
        {otherClass, "port_info, not an entry"},
        {truncated, "Malformed compiler-cache entry"},
        {otherRate, "Got invalid quench component interface 44100 vs 48000; 256 vs 256"},
    };
    std::vector<std::pair<std::vector<SmartPtr<ModelObject>>, std::size_t>> steps;
    for (const auto& row : refused) {
        steps.push_back({{pathEdit(atom, row.path), readyEdit(atom, true)}, 1u});
    }
    // The project loads ready: the component is compiled and installed with the node.
    const Heard heard = serve(atom, steps);
    ASSERT_GE(heard.size(), 3u);
    const Heard loaded(heard.begin(), heard.begin() + 3);
    EXPECT_EQ(loaded, (Heard{"started", "finished 1 ", "ready 1"}));
    std::size_t at = 3;
    for (const auto& row : refused) {
        SCOPED_TRACE(row.path);
        ASSERT_LT(at, heard.size());
        EXPECT_EQ(heard[at++], "--");
        // A compile still running is announced first; a refused file, or a compile that failed at once, is not.
        if (at < heard.size() && heard[at] == "started") {
            EXPECT_TRUE(row.path == broken || row.path == otherRate) << "announced without a compile";
            ++at;
        }
        ASSERT_LT(at, heard.size());
        EXPECT_EQ(heard[at].rfind("finished 0 ", 0), 0u) << heard[at];
        EXPECT_NE(heard[at].find(row.reason), std::string::npos) << heard[at];
        ++at;
    }
    // Nothing else: in particular the engine stays ready.
    std::string all;
    for (const std::string& line : heard) {
        all += line + "\n";
    }
    EXPECT_EQ(at, heard.size()) << all;
} catch (const base::core::Exception& error) {
    FAIL() << error.getMessage().toUtf8();
}

} // namespace
} // namespace kst::engine_configuration::testing
