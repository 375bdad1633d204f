/*
 * Tests how object graphs are read from a token stream and which faults in them are refused. A
 * Writer emits one piece of a stream, and small helpers combine Writers into scripts for nested
 * objects, lists, nulls and references. The fixture runs a script into a recording output, then
 * feeds the tokens to readObject of the expected class. Successful reads are checked through the
 * links of the resulting objects, failures through the exception type and, in most cases, its
 * exact message.
 */
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include "orrery/core/BadObjectReferenceException.h"
#include "orrery/core/CannotConvertTypeException.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/InvalidNumberOfObjectsInOneToManyRelationshipException.h"
#include "orrery/core/NullValueNotAllowedException.h"
#include "orrery/core/PropertyException.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/UnexpectedObjectTypeException.h"
#include "orrery/core/WriteOptions.h"
#include "orrery/core/tests/LinkSchema.h"
#include "orrery/core/tests/ScriptedObjectIO.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace orrery::core {
namespace {

using base::core::SmartPtr;
using io::ObjectOutput;
using test_links::createLink;
using test_links::definitionOf;
using test_links::LinkObject;

using Writer = std::function<void(ObjectOutput&)>;

// Properties are emitted in the order given and may repeat, which one test uses to assign partner
// twice. Each gets the id 0, so only the name tells them apart.
Writer object(const char* className, std::int32_t classId, std::vector<std::pair<const char*, Writer>> properties = {})
{
    // Capturing by value lets the Writer outlive this call. The names are captured as bare
    // pointers, however, so their text must outlive the Writer too, as string literals do.
    return [=](ObjectOutput& out) {
        out.writeObjectBegin(classId, base::core::String("test_links.") + className);
        for (const auto& [name, value] : properties) {
            out.writePropertyBegin(name, 0);
            value(out);
            out.writePropertyEnd();
        }
        out.writeObjectEnd();
    };
}

Writer node(std::vector<std::pair<const char*, Writer>> properties = {})
{
    return object("node", 9401, std::move(properties));
}

Writer list(std::vector<Writer> items)
{
    // An item may be any Writer, so objects, nulls and references can stand side by side in one
    // list.
    return [=](ObjectOutput& out) {
        out.writeObjectListBegin();
        for (const Writer& item : items) {
            item(out);
        }
        out.writeObjectListEnd();
    };
}

const Writer null = [](ObjectOutput& out) { out.writeNull(); };

// Objects are numbered from 1 in the order they begin in the stream, the root being 1. In a node
// with one child in "children" followed by "buddy", reference(2) names that child. The index is
// written unchecked, so tests can also emit 0 or -1.
Writer reference(std::int32_t index)
{
    return [=](ObjectOutput& out) { out.writeObjectReference(index); };
}

/// Resolves every external reference to one object.
class FixedReadOptions final : public ReadOptions {
public:
    // The target is kept as a bare pointer, so the test must hold it for as long as these options
    // are used.
    explicit FixedReadOptions(ModelObject& target)
        : ReadOptions([](const PropertyDefinition&) { return true; }), mTarget(&target)
    {
    }
    // The relationship and the reference text are ignored, so even an unfit object is handed over.
    // That leaves it to the read to check the object's class and owner, which is what the tests
    // look at.
    ModelObject* resolveExternalReference(RelationshipDefinition&, const base::core::String&) override
    {
        return mTarget;
    }

private:
    ModelObject* const mTarget;
};

class RelationshipReadTest : public ::testing::Test {
protected:
    // Going through recorded tokens lets a hand-made script and a graph written by writeObject
    // share the same reading path below.
    SmartPtr<LinkObject> read(const Writer& script, const char* className = "node",
                              ReadOptions& options = *ReadOptions::DEFAULT) const
    {
        tests::RecordingObjectOutput out;
        script(out);
        return read(out.getTokens(), className, options);
    }
    SmartPtr<LinkObject> read(const std::vector<tests::Token>& tokens, const char* className = "node",
                              ReadOptions& options = *ReadOptions::DEFAULT) const
    {
        tests::ScriptedObjectInput input(tokens);
        // The lookup result is dereferenced at once, so className must name a class of the
        // test_links module.
        ClassDefinition& expected = *mModel->getClass(base::core::String("test_links.") + className);
        SmartPtr<ModelObject> object = expected.readObject(input, options);
        // Tokens left over would mean that the reader stopped early. A read that throws never gets
        // here.
        EXPECT_TRUE(input.isAtEnd());
        // object keeps its reference until the returned SmartPtr has been built, so the object
        // stays alive during the handover.
        return static_cast<LinkObject*>(object.get());
    }
    /// The message of the SerializationException that reading script throws, or "" when it throws none.
    template <typename Expected>
    std::string failureOf(const Writer& script, const char* className = "node") const
    {
        // Only Expected and types derived from it are caught. Any other exception leaves the
        // helper and fails the test, so a fault of the wrong kind cannot pass for the right one.
        try {
            read(script, className);
        } catch (const Expected& failure) {
            return failure.getMessage().toUtf8();
        }
        return "";
    }
    SmartPtr<LinkObject> link(const char* className, const char* tag) const
    {
        return createLink(*mModel, className, tag);
    }

    const SmartPtr<Model> mModel = test_links::newLinkModel();
};

// Sets owning, weak and shared links on one root, writes it and reads it back. The link checks
// compare addresses within the copy, which shows that the links were bound to the objects just
// read and not to the originals.
TEST_F(RelationshipReadTest, AWrittenGraphReadsBackWithItsOwnersAndReferences)
{
    const SmartPtr<LinkObject> root = link("node", "root");
    // A leaf sits where the relationship asks for a node, so the read must build the class named
    // in the stream rather than the one expected.
    const SmartPtr<LinkObject> a = link("leaf", "a");
    const SmartPtr<LinkObject> b = link("node", "b");
    const SmartPtr<LinkObject> c = link("node", "c");
    definitionOf<OneToOneRelationshipDefinition>(*root, "child").replaceValue(*root, a.get());
    auto& children = definitionOf<OneToManyRelationshipDefinition>(*root, "children");
    children.insertItem(*root, b.get(), 0);
    children.insertItem(*root, c.get(), 1);
    definitionOf<OneToOneRelationshipDefinition>(*root, "buddy").replaceValue(*root, b.get());
    definitionOf<OneToOneRelationshipDefinition>(*root, "partner").replaceValue(*root, c.get());
    definitionOf<OneToManyRelationshipDefinition>(*root, "weak_items").insertItem(*root, c.get(), 0);
    definitionOf<OneToManyRelationshipDefinition>(*root, "weak_items").insertItem(*root, nullptr, 1);
    // The root holds itself through a shared link, so the reference names an object whose own
    // reading has not ended. The same loop would keep both graphs alive, hence the two clear()
    // calls at the end.
    definitionOf<OneToManyRelationshipDefinition>(*root, "shared_items").insertItem(*root, root.get(), 0);
    tests::RecordingObjectOutput out;
    writeObject(*root, out, *WriteOptions::DEFAULT);

    const SmartPtr<LinkObject> copy = read(out.getTokens());
    ASSERT_EQ(copy->mChildren.size(), 2u);
    EXPECT_EQ(copy->mChild->getClassDefinition()->getName().toUtf8(), "leaf");
    // The owner reference is the address of a relationship, not of an object, so it also tells
    // which link of the holder owns the item.
    EXPECT_EQ(copy->mChild->getOwnerReference(), &copy->mChildRelationship);
    EXPECT_EQ(copy->mChildren[1]->getOwnerReference(), &copy->mChildrenRelationship);
    EXPECT_EQ(copy->mBuddy, copy->mChildren[0].get());
    EXPECT_EQ(copy->mPartner, copy->mChildren[1]);
    EXPECT_EQ(copy->mWeakItems, (std::vector<ModelObject*>{copy->mChildren[1].get(), nullptr}));
    EXPECT_EQ(copy->mSharedItems.front().get(), copy.get());
    copy->mSharedItems.clear(); // the test's own cycle
    root->mSharedItems.clear();
}

TEST_F(RelationshipReadTest, NullsAreRefusedWhereAValueIsRequiredOrAListOwnsItsItems)
{
    // A null in place of a whole list reads as an empty list, and child may be null as well.
    EXPECT_EQ(read(node({{"child", null}, {"children", null}}))->mChildren.size(), 0u);
    // A list that does not own its items keeps a null as an item: the null and the root make two.
    EXPECT_EQ(read(node({{"weak_items", list({null, reference(1)})}}))->mWeakItems.size(), 2u);
    EXPECT_EQ(failureOf<NullValueNotAllowedException>(object("strict", 9404, {{"required", null}}), "strict"),
              "Null value is not allowed for relationship required in class test_links.strict.");
    EXPECT_EQ(failureOf<NullValueNotAllowedException>(node({{"children", list({node(), null})}})),
              "Null value is not allowed for relationship children in class test_links.node.");
    // Leaving required out altogether is reported as a missing property, not as the null value
    // refused above.
    EXPECT_EQ(failureOf<io::SerializationException>(object("strict", 9404, {{"pair", list({node(), node()})}}),
                                                     "strict"),
              "Required property required in class test_links.strict not found.");
}

// In the table, 0 and -1 lie below the first index and 2 lies above the last. Index 1 is in range
// but names the root itself, which would become its own owner through child or children.
TEST_F(RelationshipReadTest, BackReferencesMustNameAnObjectReadAndNeverGiveItASecondOwner)
{
    struct Case {
        const char* property;
        std::int32_t index;
    };
    // Only the root has been read when the reference comes, so 2 is one past the end.
    for (const Case& bad : {Case{"buddy", 0}, Case{"buddy", 2}, Case{"shared_items", -1}, Case{"child", 1},
                            Case{"children", 1}}) {
        SCOPED_TRACE(bad.property + std::to_string(bad.index));
        // Caught here rather than through failureOf because the index and the property carried by
        // the exception are checked along with its message.
        try {
            read(node({{bad.property, reference(bad.index)}}));
            ADD_FAILURE() << "no exception";
        } catch (const BadObjectReferenceException& failure) {
            EXPECT_EQ(failure.getMessage().toUtf8(), "Bad object reference " + std::to_string(bad.index) +
                                                          " for relationship " + bad.property +
                                                          " in class test_links.node.");
            EXPECT_EQ(failure.getReferenceIndex(), bad.index);
            EXPECT_EQ(failure.getPropertyDefinition()->getName().toUtf8(), bad.property);
        }
    }
    // The counterpart to the refused index 2: with a child read before buddy, the root is 1 and
    // the child is 2, so the reference holds.
    const SmartPtr<LinkObject> root = read(node({{"children", list({node()})}, {"buddy", reference(2)}}));
    EXPECT_EQ(root->mBuddy, root->mChildren.front().get());
}

TEST_F(RelationshipReadTest, AnOwnerTakesABackReferenceOnlyToAnObjectThatNobodyOwns)
{
    // Met first through a weak link, the object is then taken by its owner.
    const SmartPtr<LinkObject> root = read(node({{"buddy", node()}, {"children", list({reference(2)})}}));
    ASSERT_EQ(root->mChildren.size(), 1u);
    EXPECT_EQ(root->mBuddy, root->mChildren.front().get());
    EXPECT_EQ(root->mBuddy->getOwnerReference(), &root->mChildrenRelationship);
    // Met first through a shared relationship, which holds it without owning it, the object is taken by its owner.
    const SmartPtr<LinkObject> sharing =
        read(node({{"shared_items", list({node()})}, {"children", list({reference(2)})}}));
    ASSERT_EQ(sharing->mChildren.size(), 1u);
    ASSERT_EQ(sharing->mSharedItems.size(), 1u);
    EXPECT_EQ(sharing->mSharedItems.front(), sharing->mChildren.front());
    EXPECT_EQ(sharing->mChildren.front()->getOwnerReference(), &sharing->mChildrenRelationship);

    // children already owns object 2, so child may not take it as well, although both
    // relationships belong to the same holder.
    EXPECT_EQ(failureOf<BadObjectReferenceException>(node({{"children", list({node()})}, {"child", reference(2)}})),
              "Bad object reference 2 for relationship child in class test_links.node.");
    // The holder of a relationship being read cannot own one of its own ancestors.
    EXPECT_EQ(failureOf<BadObjectReferenceException>(node({{"children", list({node({{"child", reference(1)}})})}})),
              "Bad object reference 1 for relationship child in class test_links.node.");
    const SmartPtr<LinkObject> owned = link("node", "owned");
    // The temporary "owner" object only serves to look up the definition. The insertion goes to
    // root, so it is root that owns the object during the read below.
    definitionOf<OneToManyRelationshipDefinition>(*link("node", "owner"), "children").insertItem(*root, owned.get(), 0);
    // The resolver supplies an object that already has an owner. As child would become its second,
    // the read refuses it, here with the exception for external references.
    FixedReadOptions resolving(*owned);
    EXPECT_THROW(read(node({{"child", [](ObjectOutput& out) { out.writeExternalObjectReference("7"); }}}), "node",
                      resolving),
                 InvalidExternalReferenceException);
}

TEST_F(RelationshipReadTest, AnObjectHeldOnlyByAWeakLinkIsRefusedRatherThanLeftDangling)
{
    // buddy is the only link to the new node. A weak link does not keep its target alive, so
    // nothing would hold the node once the read is over.
    EXPECT_EQ(failureOf<io::SerializationException>(node({{"buddy", node()}})),
              "An object of class test_links.node is held only by a weak relationship.");
    // The shared link comes after the weak one in the stream and still saves the object, so the
    // verdict cannot fall when buddy is read; it has to wait for the later links.
    EXPECT_EQ(read(node({{"buddy", node()}, {"shared_items", list({reference(2)})}}))->mSharedItems.size(), 1u);
}

TEST_F(RelationshipReadTest, AWeakLinkIsKeptExactlyWhereStrongAndSharedLinksFromTheRootReachItsTarget)
{
    const std::string refused = "An object of class test_links.node is held only by a weak relationship.";
    // failure is the expected message, left empty where the read must succeed.
    struct Case {
        const char* what;
        Writer script;
        std::string failure;
    };
    // In the first case the root is 1 and the weak items are 2 and 3. Object 3 holds 2 through
    // partner, and shared_items of the root holds 3, so the chain from the root reaches both. In
    // the second, shared item 2 owns object 3 through children, which is enough for buddy to point
    // at 3.
    const Case cases[] = {
        {"held through a shared link whose holder a shared link of the root holds",
         node({{"weak_items", list({node(), node({{"partner", reference(2)}})})}, {"shared_items", list({reference(3)})}}),
         ""},
        {"owned by an object that a shared link of the root holds",
         node({{"shared_items", list({node({{"children", list({node()})}})})}, {"buddy", reference(3)}}), ""},
        // The shared link read first no longer holds the target once the member takes its second value.
        {"held by a shared link that a later value of the same member replaced",
         node({{"buddy", node()}, {"partner", reference(2)}, {"partner", node()}}), refused},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        // This exception type is narrower than the SerializationException used in the test before,
        // so another read failure would not be caught here.
        EXPECT_EQ(failureOf<io::WeaklyHeldObjectException>(each.script), each.failure);
    }
}

TEST_F(RelationshipReadTest, ListsOutsideTheirCountsAreRefused)
{
    // required is always supplied, so a read can fail only because of the list in pair.
    const auto strict = [](std::vector<Writer> items) {
        return object("strict", 9404, {{"required", node()}, {"pair", list(std::move(items))}});
    };
    // One item is refused and so are four, while three are accepted below, so the list is bounded
    // on both sides.
    EXPECT_EQ(failureOf<InvalidNumberOfObjectsInOneToManyRelationshipException>(strict({node()}), "strict"),
              "Invalid number of objects (1) found in one to many relationship pair in class test_links.strict.");
    EXPECT_EQ(failureOf<InvalidNumberOfObjectsInOneToManyRelationshipException>(
                  strict({node(), node(), node(), node()}), "strict"),
              "Invalid number of objects (4) found in one to many relationship pair in class test_links.strict.");
    EXPECT_EQ(read(strict({node(), node(), node()}), "strict")->mPair.size(), 3u);
    // A single object in place of a list is treated as a list of one: the message reports a count
    // of 1, not a wrong type.
    EXPECT_EQ(failureOf<InvalidNumberOfObjectsInOneToManyRelationshipException>(
                  object("strict", 9404, {{"required", node()}, {"pair", node()}}), "strict"),
              "Invalid number of objects (1) found in one to many relationship pair in class test_links.strict.");
}

TEST_F(RelationshipReadTest, RelatedObjectsMustBeOfTheTargetClass)
{
    // "other" is a class of the same module, so being known to the model is not enough: it has to
    // be the target class or a subclass of it.
    EXPECT_EQ(failureOf<UnexpectedObjectTypeException>(node({{"child", object("other", 9403)}})),
              "Property child in class test_links.node: Expected an object of type test_links.node but found an "
              "object of type test_links.other.");
    // Deep in a graph the member nearest the fault is named, and only it.
    EXPECT_EQ(failureOf<UnexpectedObjectTypeException>(
                  node({{"children", list({node({{"child", object("other", 9403)}})})}})),
              "Property child in class test_links.node: Expected an object of type test_links.node but found an "
              "object of type test_links.other.");
    // A back reference is held to the class of the object it names, which may lie anywhere in the read: a
    // subclass passes, another class fails.
    const SmartPtr<LinkObject> leafBuddy =
        read(node({{"children", list({object("leaf", 9402)})}, {"buddy", reference(2)}}));
    EXPECT_EQ(leafBuddy->mBuddy, leafBuddy->mChildren.at(0).get());
    // The strict root is object 1 and its required node is object 2. reference(2), the node
    // itself, passes; reference(1) names the strict root and is refused. The message names
    // weak_items, the member that holds the reference.
    EXPECT_EQ(failureOf<UnexpectedObjectTypeException>(
                  object("strict", 9404, {{"required", node({{"weak_items", list({reference(2), reference(1)})}})}}),
                  "strict"),
              "Property weak_items in class test_links.node: Expected an object of type test_links.node but found "
              "an object of type test_links.strict.");
    // A value that is no object at all fails as a conversion, with the property still named in
    // front of the message.
    EXPECT_EQ(failureOf<io::CannotConvertTypeException>(
                  node({{"child", [](ObjectOutput& out) { out.writeInt32(5); }}})),
              "Property child in class test_links.node: Cannot convert a value from type int32 to type object_ref.");

    // The same script is read under three options. The default ones leave "7" unresolved and the
    // reference is refused; the other two resolve it to a leaf, which is accepted, and to an
    // "other", which is not.
    const Writer external = node({{"buddy", [](ObjectOutput& out) { out.writeExternalObjectReference("7"); }}});
    EXPECT_EQ(failureOf<InvalidExternalReferenceException>(external),
              "Invalid external reference 7 for relationship buddy in class test_links.node.");
    const SmartPtr<LinkObject> outside = link("leaf", "outside");
    FixedReadOptions resolving(*outside);
    // Only the test holds outside, yet the weak buddy is accepted: the refusal of weakly held
    // objects does not extend to one supplied by the resolver.
    EXPECT_EQ(read(external, "node", resolving)->mBuddy, outside.get());
    const SmartPtr<LinkObject> stranger = link("other", "stranger");
    FixedReadOptions wrongClass(*stranger);
    EXPECT_THROW(read(external, "node", wrongClass), UnexpectedObjectTypeException);
}

} // namespace
} // namespace orrery::core
