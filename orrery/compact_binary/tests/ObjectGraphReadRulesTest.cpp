// What a class reads beyond the plain round trip: weak links must lead to objects that the read graph keeps,
// objects in skipped members keep their places for later back references, and objects come from files in the
// format given.
#include "orrery/compact_binary/CompactBinaryObjectInput.h"
#include "orrery/compact_binary/CompactBinaryObjectOutput.h"
#include "orrery/compact_binary/CompactBinarySerializationFormat.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/SerializationException.h"
#include "orrery/core/WriteOptions.h"
#include "orrery/core/tests/GraphTestSchema.h"
#include "orrery/core/tests/ScriptedObjectIO.h"

#include "base/core/LocalFileSystem.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/VectorOutputStream.h"
#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace orrery::core {
namespace {

using base::core::SmartPtr;
using base::core::String;
using graph_schema::GraphObject;

// Hand-built graphs go through a writer and back, and the tests check which objects and links the
// read result holds. The weak-link tests share readWithoutTransientMembers, where the input hands
// out every member and the options given to the class decide which are dropped. The map test
// replays recorded tokens instead of bytes, since it needs a member order and an object number of
// its own choosing. The file test leaves opening the data to the class and the format. All of them
// write and read against mModel, which gtest builds anew with the fixture for every test.
class ObjectGraphReadRulesTest : public ::testing::Test {
protected:
    SmartPtr<GraphObject> create(const char* className, const char* name = "") const
    {
        // The object comes back in a smart pointer that may be a temporary: in
        // push_back(create("leaf").get()) it dies at the end of the statement, so the list must
        // have taken its own hold by then.
        SmartPtr<GraphObject> object = graph_schema::create(*mModel, className);
        object->mName = name;
        return object;
    }
    ClassDefinition& element() const { return *mModel->getClass(String("graph.element")); }

    /// root written with every member and read with the default options: transient members are in the bytes,
    /// and the class skips them.
    SmartPtr<GraphObject> readWithoutTransientMembers(ModelObject& root) const
    {
        // Declared before both streams, so it is destroyed after them; the input is given a bare
        // pointer and size into it.
        std::vector<std::uint8_t> bytes;
        CompactBinaryObjectOutput output(base::core::makeSmart<base::core::VectorOutputStream>(bytes));
        // No flush stands between this write and the read, so the stream must pass its bytes on as
        // they come. One opened with Commit::ON_FLUSH would need a flush first.
        writeObject(root, output, *WriteOptions::ALL_PROPERTIES);
        // The two option sets must differ: the input delivers transient members because of
        // ALL_PROPERTIES, and readObject drops them because of DEFAULT. With DEFAULT in both
        // places, the skipping in the class would no longer be what is tested.
        CompactBinaryObjectInput input(base::core::makeSmart<base::core::MemoryInputStream>(bytes.data(), bytes.size()),
                                       mModel, ReadOptions::ALL_PROPERTIES);
        // The cast is unchecked, so the root must be a GraphObject. The new pointer takes its hold
        // while the temporary returned by readObject still lives.
        return static_cast<GraphObject*>(element().readObject(input, *ReadOptions::DEFAULT).get());
    }

    const SmartPtr<Model> mModel = graph_schema::newGraphModel();
};

TEST_F(ObjectGraphReadRulesTest, AWeakLinkMustLeadToAnObjectThatTheReadGraphKeeps)
{
    // "anchor" follows the transient "stash" on the wire: its back reference names an object of the skipped
    // stash, which dies with the read.
    const SmartPtr<GraphObject> skipped = create("big_node", "root");
    skipped->mStash.push_back(create("leaf").get());
    skipped->mAnchor = skipped->mStash.front().get();
    // A plain EXPECT_THROW could not look at the message. ADD_FAILURE does not end the test, so
    // the cases below still run.
    try {
        readWithoutTransientMembers(*skipped);
        ADD_FAILURE() << "a weak link to a skipped object was read";
    } catch (const io::WeaklyHeldObjectException& exception) {
        EXPECT_EQ(exception.getMessage().toUtf8(), "An object of class graph.leaf is held only by a weak relationship.");
    }

    const SmartPtr<GraphObject> kept = create("big_node", "root");
    kept->mChildren.push_back(create("leaf").get());
    kept->mAnchor = kept->mChildren.front().get();
    const SmartPtr<GraphObject> read = readWithoutTransientMembers(*kept);
    ASSERT_EQ(read->mChildren.size(), 1u);
    // Comparing addresses shows that the back reference led to the child itself and not to an
    // equal second object.
    EXPECT_EQ(read->mAnchor, read->mChildren.front().get());

    // A weak link between two objects of the skipped stash leaves nothing dangling in the graph.
    const SmartPtr<GraphObject> inner = create("node", "inner");
    // Both ends of the weak link are dropped together here, so a check that refused every weak
    // link into skipped data, without asking whether its source is kept, would fail this case.
    inner->mChildren.push_back(create("leaf").get());
    inner->mBuddy = inner->mChildren.front().get();
    const SmartPtr<GraphObject> holder = create("big_node", "root");
    holder->mStash.push_back(inner.get());
    EXPECT_TRUE(readWithoutTransientMembers(*holder)->mStash.empty());
}

TEST_F(ObjectGraphReadRulesTest, AWeakLinkIsRefusedWhereOnlyObjectsThatTheReadGraphDropsHoldItsTarget)
{
    // The root's anchor links weakly to a leaf at the end of shared links. Where those start in the transient
    // stash, which the read skips, the leaf dies with the read.
    struct Case {
        const char* what;
        std::function<void(GraphObject& root, GraphObject& leaf)> link;
        // True where shared links lead from a member that is read to the leaf, so that the read
        // must succeed; false where it must throw.
        bool kept;
    };
    const auto sharedChain = [this](GraphObject& leaf) {
        // Longer than a search for a holder follows before it leaves the question to the walk over every object.
        SmartPtr<GraphObject> head = create("node");
        // A bare pointer is enough to walk along the chain, because head holds the first node and
        // each node holds the next through mPartner.
        GraphObject* last = head.get();
        // Starting at 1 counts the head: 99 passes add 99 nodes, which makes 100, and the leaf
        // hangs on the last of them, 100 partner links from the head.
        for (int length = 1; length < 100; ++length) {
            last->mPartner = create("node").get();
            last = static_cast<GraphObject*>(last->mPartner.get());
        }
        last->mPartner = &leaf;
        return head;
    };
    const Case cases[] = {
        {"a long chain of shared links from the root", [&](GraphObject& root, GraphObject& leaf) {
             root.mSharedItems.push_back(sharedChain(leaf).get());
         }, true},
        {"the same chain from the stash", [&](GraphObject& root, GraphObject& leaf) {
             root.mStash.push_back(sharedChain(leaf).get());
         }, false},
        {"two shared links from objects that one object of the stash holds", [this](GraphObject& root, GraphObject& leaf) {
             // The leaf ends up with two shared holders, neither of them in the stash list itself.
             // Having a holder, or even several, therefore proves nothing: each must be followed
             // up to holder, which only the stash holds.
             const SmartPtr<GraphObject> holder = create("node");
             for (int side = 0; side < 2; ++side) {
                 holder->mSharedItems.push_back(create("node").get());
                 static_cast<GraphObject&>(*holder->mSharedItems.back()).mPartner = &leaf;
             }
             root.mStash.push_back(holder.get());
         }, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        const SmartPtr<GraphObject> root = create("big_node", "root");
        // This pointer keeps the target alive on the writing side only. The read graph is built
        // from the bytes, so it has no influence on whether the link is refused.
        const SmartPtr<GraphObject> leaf = create("leaf", "target");
        each.link(*root, *leaf);
        root->mAnchor = leaf.get();
        try {
            const SmartPtr<GraphObject> read = readWithoutTransientMembers(*root);
            // Each case is checked on both ways out: a read that returns must be a kept one, and
            // the handler below accepts a refusal only where kept is false.
            EXPECT_TRUE(each.kept) << "a weak link to a dropped object was read";
            ASSERT_NE(read->mAnchor, nullptr);
            EXPECT_EQ(static_cast<GraphObject&>(*read->mAnchor).mName.toUtf8(), "target");
        } catch (const io::WeaklyHeldObjectException& exception) {
            EXPECT_FALSE(each.kept) << exception.getMessage().toUtf8();
        }
    }
}

TEST_F(ObjectGraphReadRulesTest, ObjectsOfASkippedMapKeepTheirPlacesForLaterBackReferences)
{
    using Write = std::function<void(io::ObjectOutput&)>;
    // Answers a function that writes one node, with the members from more placed ahead of name and
    // weight. Nesting these functions puts an object inside a member of another.
    const auto node = [](const char* name, const Write& more) {
        return [name, more](io::ObjectOutput& out) {
            out.writeObjectBegin(9502, "graph.node");
            more(out);
            out.writePropertyBegin("name", 9511);
            out.writeString(name);
            out.writePropertyEnd();
            out.writePropertyBegin("weight", 9512);
            out.writeInt32(0);
            out.writePropertyEnd();
            out.writeObjectEnd();
        };
    };
    tests::RecordingObjectOutput script;
    node("root", [&node](io::ObjectOutput& out) {
        // The map has to come before partner, because a back reference can only name an object
        // that has already begun.
        out.writePropertyBegin("unknown", 9999);
        out.writeMapBegin();
        out.writeMapKey("key");
        node("in map", [](io::ObjectOutput&) {})(out);
        out.writeMapEnd();
        out.writePropertyEnd();
        out.writePropertyBegin("partner", 9523);
        // Objects count from 1 in the order they begin: root is 1 and "in map" is 2, although the
        // map around it is skipped. Partner is a shared link, so it may keep that object once the
        // map is gone.
        out.writeObjectReference(2);
        out.writePropertyEnd();
    })(script);

    tests::ScriptedObjectInput input(script.getTokens());
    const SmartPtr<ModelObject> root = element().readObject(input, *ReadOptions::DEFAULT);
    // Skipping must use up exactly the tokens of the unknown member; stopping short or running
    // over would upset everything after it.
    EXPECT_TRUE(input.isAtEnd());
    const auto* partner = static_cast<GraphObject*>(static_cast<GraphObject&>(*root).mPartner.get());
    ASSERT_NE(partner, nullptr);
    EXPECT_EQ(partner->mName.toUtf8(), "in map");
}

TEST_F(ObjectGraphReadRulesTest, AFileIsReadInItsFormatWithTheDefaultOptions)
{
    const base::core::tests::TemporaryDirectory directory;
    const String path = directory.path("object.bin");
    const SmartPtr<GraphObject> written = create("node", "stored");
    // Any value but the default of 7 would do: a result of 3 would mean that the member was read,
    // 7 that it was skipped.
    written->mCache = 3;
    {
        CompactBinaryObjectOutput output(base::core::LocalFileSystem::INSTANCE.createOutputStream(path, nullptr));
        writeObject(*written, output, *WriteOptions::ALL_PROPERTIES);
        // The file is closed before it is opened again for reading, so that all of the object is
        // in it.
        output.close();
    }
    // The format would hand out the transient member. readObjectFromFile takes no read options, so
    // the defaults of the class are what leave mCache alone.
    CompactBinarySerializationFormat format(mModel, ReadOptions::ALL_PROPERTIES);
    const SmartPtr<ModelObject> read = element().readObjectFromFile(base::core::LocalFileSystem::INSTANCE, path, format);
    EXPECT_EQ(static_cast<GraphObject&>(*read).mName.toUtf8(), "stored");
    EXPECT_EQ(static_cast<GraphObject&>(*read).mCache, 7) << "the transient member was read";

    // A file that cannot be opened shows up as an IOException from the file system, distinct from
    // the exceptions for bad object data.
    EXPECT_THROW(element().readObjectFromFile(base::core::LocalFileSystem::INSTANCE, directory.path("missing"), format),
                 base::core::IOException);
}

} // namespace
} // namespace orrery::core
