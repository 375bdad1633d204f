// Data array components between the front end and the engine over real TCP: the engine executable loads a project
// (written by scripts/demo/test_project.py) whose device, kept awake by a sine, chains three components of ten
// floats, A's outport into B's inport and B's into C's, beside one whose data_size no event can carry; the
// scripted front end sets A's "data" as a front end would and hears B's and C's "data" come back as float-array changes: the same floats,
// cut or padded with 0 to the ten of the nodes, the second of two arrays sent at once last. A's own array is never
// echoed, and the oversized component's line names it once.
#include "engine/process/tests/TestProjectServing.h"

#include "tools/frontend/RecordBuilder.h"
#include "tools/frontend/ServedProjects.h"

#include "engine/model/common_atoms/DataArrayComponentBase.h"

#include "orrery/core/ArrayAttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using base::core::String;
using orrery::core::ModelObject;
using namespace std::chrono_literals;

constexpr auto PATIENCE = 60s;
constexpr std::int32_t DATA = common_atoms::DataArrayComponentClass::DataAttributeDefinition::ID;
constexpr std::size_t FLOATS = 10;
constexpr std::int32_t OVERSIZED = 10000;

using Floats = std::vector<float>;
/// The float arrays the engine reported for each object's "data", in order.
using Heard = std::map<std::int32_t, std::vector<Floats>>;

Floats ramp(std::size_t count, float first)
{
    Floats values(count);
    for (std::size_t k = 0; k < count; ++k) {
        values[k] = first + 0.25f * static_cast<float>(k);
    }
    return values;
}

template <typename Definition>
Definition* member(ModelObject& record, const char* name)
{
    return dynamic_cast<Definition*>(record.getClassDefinition()->getMember(String(name)));
}

/// Each "data" change that record, no composite, carries.
void listenToRequest(ModelObject& record, Heard& heard)
{
    auto* property = member<orrery::core::Int32AttributeDefinition>(record, "property_id");
    auto* value = member<orrery::core::FloatArrayAttributeDefinition>(record, "value");
    if (property == nullptr || value == nullptr || property->getValue(record) != DATA) {
        return;
    }
    const std::int32_t object = member<orrery::core::Int32AttributeDefinition>(record, "object_id")->getValue(record);
    heard[object].push_back(value->getValue(record));
}

/// Each "data" change that record (or each request of a composite) carries.
void listen(ModelObject& record, Heard& heard)
{
    for (ModelObject* request : frontend::requestsIn(record)) {
        listenToRequest(*request, heard);
    }
}

SmartPtr<ModelObject> dataEdit(std::int32_t component, const Floats& floats)
{
    return frontend::RecordBuilder("float_array_value_change_request")
        .set("object_id", component)
        .set("property_id", DATA)
        .set("value", floats)
        .build();
}

class DataArrayEndToEndTest : public TestProjectFolder {
protected:
    DataArrayEndToEndTest() : TestProjectFolder("data-array-e2e-") {}

    /// The project of A -> B -> C and the oversized D; the components' ids in that order.
    std::vector<std::int32_t> writeProject()
    {
        const auto component = [](const char* name, std::int32_t size, const char* input) {
            const bool ported = size != OVERSIZED;
            return std::string(R"({"name": ")") + name + R"(", "class": "data_array_component", "in_ports": )" +
                   (ported ? R"(["float_array"])" : "[]") + R"(, "out_ports": )" +
                   (ported ? R"(["float_array"])" : "[]") + R"(, "members": {"data_size": )" + std::to_string(size) +
                   R"(, "data": {"type": "float[]", "data": )" + (ported ? "[]" : "[1.0, 2.0]") +
                   R"(}}, "inputs": [)" + input + "]}";
        };
        // A sine keeps the device from falling asleep, so its components run every block.
        const std::string text = writeTestProject(
            std::string(R"({"source": "none", "output": "sine", "atoms": [)") +
            R"({"name": "frequency", "class": "constant_value_atom", "out_ports": ["audio"],)" +
            R"( "members": {"constant_value": 220.0}},)" +
            R"( {"name": "sine", "class": "sine_oscillator_atom", "in_ports": ["audio"],)" +
            R"( "out_ports": ["stereo"], "inputs": ["frequency"]}, )" + component("A", FLOATS, "0.0") + ", " +
            component("B", FLOATS, R"(["A", 0])") + ", " + component("C", FLOATS, R"(["B", 0])") + ", " +
            component("D", OVERSIZED, "") + "]}");
        const std::regex id(R"re(data_array_component\(1870\)",\s*object_id\s*:\s*(\d+))re");
        std::vector<std::int32_t> ids;
        const std::sregex_iterator end;
        for (auto found = std::sregex_iterator(text.begin(), text.end(), id); found != end; ++found) {
            ids.push_back(std::stoi((*found)[1]));
        }
        return ids;
    }

    struct Step {
        const char* name;
        std::vector<Floats> sent;
        /// What B and then C report last.
        Floats expected;
    };

    /// Serves the project to one engine; once it is connected, each step's arrays go to A one after the other and
    /// the test waits until B and C both reported the step's expected array, then a little longer. What was heard
    /// after each step, and the engine's error stream.
    std::pair<std::vector<Heard>, std::string> serve(const std::vector<std::int32_t>& ids,
                                                     const std::vector<Step>& steps)
    {
        ServedTestProject served(path("project.json"), PATIENCE);
        frontend::EngineHarness& harness = *served.harness;
        std::vector<Heard> heard;
        if (!served.project) {
            return {heard, harness.getErrors()};
        }
        frontend::FrontEndConnection& connection = *served.project;
        Heard before;
        for (bool connected = false; !connected;) {
            const SmartPtr<ModelObject> record = connection.nextReceived(PATIENCE);
            if (!record) {
                ADD_FAILURE() << "the engine never connected: " << harness.getErrors();
                return {heard, harness.getErrors()};
            }
            listen(*record, before);
            const std::vector<std::string> operations = frontend::operationsInvokedOn(*record, *served.document);
            connected = std::find(operations.begin(), operations.end(), "engine_connected") != operations.end();
        }
        EXPECT_TRUE(before.empty()) << "nothing is reported before the front end sets an array";
        for (const Step& step : steps) {
            Heard now;
            for (const Floats& floats : step.sent) {
                connection.send(*dataEdit(ids[0], floats));
            }
            const auto reported = [&](std::int32_t id) {
                return !now[id].empty() && now[id].back() == step.expected;
            };
            const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
            while (!(reported(ids[1]) && reported(ids[2])) && std::chrono::steady_clock::now() < deadline) {
                if (const SmartPtr<ModelObject> record = connection.nextReceived(100ms)) {
                    listen(*record, now);
                }
            }
            // A little longer for any report that should not come.
            while (const SmartPtr<ModelObject> late = connection.nextReceived(300ms)) {
                listen(*late, now);
            }
            heard.push_back(now);
        }
        served.configuration->close();
        EXPECT_EQ(harness.waitForExit(PATIENCE), std::optional<int>(0)) << harness.getErrors();
        return {heard, harness.getErrors()};
    }
};

TEST_F(DataArrayEndToEndTest, ArraysSetOnTheFirstComponentComeBackFromTheNextOnesAtTheirNodesSize)
try {
    const std::vector<std::int32_t> ids = writeProject();
    ASSERT_EQ(ids.size(), 4u);
    Floats padded = ramp(8, 3.0f);
    padded.resize(FLOATS, 0.0f);
    const std::vector<Step> steps = {
        {"ten floats", {ramp(FLOATS, 0.5f)}, ramp(FLOATS, 0.5f)},
        {"twelve cut to ten", {ramp(12, 1.0f)}, ramp(FLOATS, 1.0f)},
        {"eight padded with 0", {ramp(8, 3.0f)}, padded},
        {"two at once, the second last", {ramp(FLOATS, 7.0f), ramp(FLOATS, 9.0f)}, ramp(FLOATS, 9.0f)},
    };
    const auto [heard, errors] = serve(ids, steps);
    ASSERT_EQ(heard.size(), steps.size()) << errors;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE(steps[k].name);
        for (const std::int32_t id : {ids[1], ids[2]}) {
            const auto found = heard[k].find(id);
            ASSERT_TRUE(found != heard[k].end() && !found->second.empty())
                << "component " << id << " reported nothing: " << errors;
            EXPECT_EQ(found->second.back(), steps[k].expected) << "component " << id;
            // One report per array sent, or fewer when two arrive in one block.
            EXPECT_LE(found->second.size(), steps[k].sent.size()) << "component " << id;
        }
        EXPECT_EQ(heard[k].count(ids[0]), 0u) << "A's own array is not echoed";
        EXPECT_EQ(heard[k].count(ids[3]), 0u) << "the oversized component reports nothing";
    }
    const std::string line = "The data array component " + std::to_string(ids[3]) + " has a data_size of " +
                             std::to_string(OVERSIZED) +
                             ", beyond the 1 to 8191 floats an event carries: it gets no ports";
    const std::size_t first = errors.find(line);
    EXPECT_NE(first, std::string::npos) << errors;
    EXPECT_EQ(errors.find(line, first + 1), std::string::npos) << "one line: " << errors;
} catch (const base::core::Exception& error) {
    FAIL() << error.getMessage().toUtf8();
}

} // namespace
} // namespace kst::engine_configuration::testing
