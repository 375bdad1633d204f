// Objects that get a message their node cannot have sent say so once for each class and id, so that a node that
// drifted from its object shows in the log instead of a change that silently never happens.
#include "engine/process/tests/ProjectModel.h"

#include "engine/model/core/EngineObject.h"
#include "engine/model/core/KestrelDocument.h"

#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kst::process_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;

// The search resumes one character after each match, so overlapping matches count: "aa" is found
// twice in "aaa".
std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(UnknownNodeMessagesTest, EachClassLogsAnIdItDoesNotKnowOnceAndDropsIt)
{
    // The log is searched for the id in decimal, so this one appears there as 28672 and the next
    // as 28673.
    constexpr std::uint32_t UNKNOWN = 0x7000;
    ProjectModel project;
    // These pointers keep the objects alive, as the table below holds only raw pointers to them.
    const SmartPtr<ModelObject> objects[] = {project.make("transport"), project.make("ableton_link_component"),
                                             project.make("absolute_hardware_control_parameter_mapping")};
    const struct {
        core::EngineObject* object;
        const char* className;
    } cases[] = {
        {&project.document(), "kestrel_document"},
        {dynamic_cast<core::EngineObject*>(objects[0].get()), "transport"},
        {dynamic_cast<core::EngineObject*>(objects[1].get()), "ableton_link_component"},
        {dynamic_cast<core::EngineObject*>(objects[2].get()), "absolute_hardware_control_parameter_mapping"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.className);
        // A failed cast gives null and ends the test here, before a capture of stderr is opened
        // that nothing would close.
        ASSERT_NE(row.object, nullptr);
        ::testing::internal::CaptureStderr();
        // Three sends of one id must leave a single line in the log.
        for (int time = 0; time < 3; ++time) {
            row.object->handleNodeMessage(UNKNOWN, nullptr);
        }
        // A second id shows that the class stays silent per id, not altogether after its first
        // report.
        row.object->handleNodeMessage(UNKNOWN + 1, nullptr);
        const std::string log = ::testing::internal::GetCapturedStderr();
        // The class name is matched up to " #", so a report made under another class's name does
        // not count.
        EXPECT_EQ(countOf(log, std::string("Node message ") + std::to_string(UNKNOWN) + " is unknown to " +
                                   row.className + " #"),
                  1u)
            << log;
        EXPECT_EQ(countOf(log, std::string("Node message ") + std::to_string(UNKNOWN + 1) + " is unknown to "), 1u)
            << log;
    }
}

} // namespace
} // namespace kst::process_test
