/*
 * Checks where a node's message ends up, depending on which manager is current when it is sent. A
 * scope object makes a manager current and puts the previous one back when it ends; sending hands
 * the message record either to that manager or to destruction. The recording manager shows what
 * arrived, and the reference count of an object inside the record shows whether the record still
 * lives.
 */
#include "engine/node/NodeManager.h"

#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/graph/Arguments.h"

#include "base/core/Object.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace kst::node_test {
namespace {

using Kind = RecordingNodeManager::Kind;

// A message record holding one counted object, whose count shows whether the record was freed.
struct CountedMessage {
    base::core::SmartPtr<base::core::Object> held{new base::core::Object};

    // The caller gets a raw pointer and passes it on to the send, which takes over the record.
    // While the record lives, the held object counts 2 references; once it is freed, 1.
    engine::Arguments* make() const
    {
        auto* arguments = new engine::Arguments;
        arguments->addCountedObject(held.get());
        return arguments;
    }
};

TEST(NodeManagerTest, MessagesGoToTheCurrentManagerOrAreFreed)
{
    struct Case {
        const char* name;
        bool withNode;
        bool inAction;
        // True only where there is both a node and a current manager.
        bool delivered;
        const char* report;   // what the error stream must hold; empty: nothing
    };
    const Case cases[] = {
        {"in an action", true, true, true, ""},
        {"no node", false, true, false, ""},
        {"no node outside an action", false, false, false, ""},
        {"outside any action", true, false, false, "Node message dropped outside an action: 268435457"},
    };
    const NodeEditsEnabled edits;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        IdleNode node;
        RecordingNodeManager manager;
        CountedMessage message;
        {
            // A null manager stands for being outside any action.
            core::NodeManager::CurrentScope scope(test.inAction ? &manager : nullptr);
            ::testing::internal::CaptureStderr();
            core::NodeManager::sendToCurrent(test.withNode ? &node : nullptr, 0x10000001, message.make());
            const std::string report = ::testing::internal::GetCapturedStderr();
            // An empty text is a substring of every report, so silence needs an exact comparison.
            if (*test.report == '\0') {
                EXPECT_EQ(report, "");
            } else {
                EXPECT_THAT(report, ::testing::HasSubstr(test.report));
            }
        }
        // Must stop the test on a mismatch, because the first record is read below.
        ASSERT_EQ(manager.records.size(), test.delivered ? 1u : 0u);
        EXPECT_EQ(message.held->getRefCount(), test.delivered ? 2 : 1);
        if (test.delivered) {
            EXPECT_EQ(manager.records[0].kind, Kind::MESSAGE);
            EXPECT_EQ(manager.records[0].node, &node);
            EXPECT_EQ(manager.records[0].messageId, 0x10000001u);
        }
    }
}

TEST(NodeManagerTest, ScopesRestoreTheManagerBeforeThem)
{
    const NodeEditsEnabled edits;
    RecordingNodeManager outer;
    RecordingNodeManager inner;
    EXPECT_EQ(core::NodeManager::current(), nullptr);
    {
        // Nested scopes must unwind one level at a time: inner, then outer, then none.
        core::NodeManager::CurrentScope outerScope(&outer);
        {
            core::NodeManager::CurrentScope innerScope(&inner);
            EXPECT_EQ(core::NodeManager::current(), &inner);
        }
        EXPECT_EQ(core::NodeManager::current(), &outer);
    }
    EXPECT_EQ(core::NodeManager::current(), nullptr);
}

} // namespace
} // namespace kst::node_test
