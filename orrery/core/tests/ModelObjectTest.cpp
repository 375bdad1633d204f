/*
 * Exercises model objects as a tree: paths, listeners, observers, walks, copies and member lookup.
 * The fixture builds a song with a transport and three tracks, and the tests change it through
 * relationship definitions or call the notifications directly. Two records show the effects: a
 * RecordingListener keeps the calls made to it, while test_model::events collects what the objects
 * themselves are told. The second record is global, so the fixture empties it after building the
 * tree and tests empty it again between steps.
 */
#include "orrery/core/ModelObject.h"

#include "orrery/core/Attribute.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelChangeListener.h"
#include "orrery/core/ModelPath.h"
#include "orrery/core/PathException.h"
#include "orrery/core/Relationship.h"
#include "orrery/core/tests/TestModel.h"
#include "orrery/core/tests/ValueText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orrery::core {
namespace {

using base::core::SmartPtr;
using base::core::String;
using test_model::TestObject;
using test_model::TestRelationshipDefinition;

// Turns each notification into a line made of what happened, the relationship's name and the
// object's tag, for example "removed #1 of 3 tracks snare deleted". It does not unregister itself,
// so a test removes it from the objects it listens to before it goes out of scope.
class RecordingListener final : public ModelChangeListener {
public:
    void relationshipValueReplaced(Relationship& relationship, ModelObject* newValue, bool deleted) override
    {
        record("replaced", relationship, newValue, deleted);
    }
    void childAdded(Relationship& relationship, ModelObject* child) override
    {
        record("added", relationship, child, false);
    }
    void itemRemoved(Relationship& relationship, ModelObject* item, std::size_t index, bool deleted) override
    {
        // Told before the removal: the item is still held.
        record("removed #" + std::to_string(index) + " of " + std::to_string(relationship.getItemCount()),
               relationship, item, deleted);
    }
    // No single object belongs to this notification, so null is passed and the line ends in "-".
    void allItemsRemoved(Relationship& relationship) override { record("cleared", relationship, nullptr, false); }

    std::vector<std::string> mCalls;

private:
    void record(const std::string& what, Relationship& relationship, ModelObject* object, bool deleted)
    {
        // The cast gives null for a null object too, which covers a relationship whose new value
        // is empty.
        const auto* testObject = dynamic_cast<TestObject*>(object);
        mCalls.push_back(what + " " + relationship.getName().toUtf8() + " " + (testObject ? testObject->mTag : "-") +
                         (deleted ? " deleted" : ""));
    }
};

// The tracks keep the order in which they are stored: kick is tracks#0, snare tracks#1 and hat
// tracks#2. mTracks uses the same indices.
class ModelObjectTest : public ::testing::Test {
protected:
    ModelObjectTest()
    {
        store(*mSong, "transport", *mTransport);
        for (const char* name : {"kick", "snare", "hat"}) {
            const SmartPtr<TestObject> track = create("test_model.track", name);
            // mTag labels the object in recorded text; mString2 is the stored value that the copy
            // test reads back.
            track->mString2 = name;
            store(*mSong, "tracks", *track);
            mTracks.push_back(track);
        }
        // Drops anything recorded while the tree was built, so that a test starts from an empty
        // record.
        test_model::events.clear();
    }

    SmartPtr<TestObject> create(const char* className, const std::string& tag) const
    {
        return test_model::create(*mModel, className, tag);
    }
    // On a list, repeated calls append, which is how the three tracks get indices 0 to 2; on
    // transport the call sets the single value.
    static void store(TestObject& holder, const char* relationship, TestObject& item)
    {
        test_model::relationship(holder, relationship).store(holder, &item);
    }
    static std::string pathOf(const ModelElement& element, bool useIds)
    {
        return element.getPath()->toString(useIds).toUtf8();
    }

    // Declared first because the initialisers of mSong and mTransport below already create objects
    // in it. Members are destroyed in reverse order, so the fixture's own references to objects go
    // before its reference to the model.
    const SmartPtr<Model> mModel = test_model::newTestModel();
    const SmartPtr<TestObject> mSong = create("test_model.song", "song");
    const SmartPtr<TestObject> mTransport = create("test_model.transport", "transport");
    std::vector<SmartPtr<TestObject>> mTracks;
};

// The song has no owner and is the root, so its path is empty. Below it, a list step adds "#" and
// the index to the member: "9#2/12" is the member with id 9, item 2, then the member with id 12,
// the same place as "tracks#2/name".
TEST_F(ModelObjectTest, PathsNameMembersByNameOrById)
{
    EXPECT_EQ(pathOf(*mSong, false), "");
    EXPECT_EQ(mSong->toString().toUtf8(), "path = ");
    EXPECT_EQ(pathOf(*mTransport, false), "transport");
    EXPECT_EQ(pathOf(*mTransport, true), "7");
    EXPECT_EQ(pathOf(*mTracks[0], false), "tracks#0");
    EXPECT_EQ(pathOf(*mTracks[2], true), "9#2");
    EXPECT_EQ(pathOf(*mTracks[2]->getAttribute("name"), false), "tracks#2/name");
    EXPECT_EQ(pathOf(*mTracks[2]->getAttribute("name"), true), "9#2/12");
    EXPECT_EQ(mTracks[2]->toString().toUtf8(), "path = tracks#2");
    // A one-to-one relationship instance is named "$" and its name, also with ids.
    EXPECT_EQ(pathOf(*mSong->getRelationship("transport"), false), "$transport");
    EXPECT_EQ(pathOf(*mSong->getRelationship("transport"), true), "$transport");
    // A member without id keeps its name.
    EXPECT_EQ(pathOf(*mSong->getAttribute("notes"), true), "notes");
    EXPECT_EQ(pathOf(*mSong->getAttribute("title"), true), "1");

    // An object held only by a weak relationship has no owner: the empty path.
    const SmartPtr<TestObject> loose = create("test_model.track", "loose");
    store(*mSong, "favourites", *loose);
    EXPECT_EQ(loose->getOwner(), nullptr);
    EXPECT_EQ(loose->toString().toUtf8(), "path = ");
    EXPECT_EQ(mTracks[1]->getOwner(), mSong.get());
}

TEST_F(ModelObjectTest, PathsThatDifferOnlyInNamesOfMembersWithIdsAreEqual)
{
    // A separate definition that shares only the id 9 with the real tracks. Equality goes by id
    // and index, so index 2 matches hat and not snare, while toString still prints the name of the
    // definition that the path was built from.
    TestRelationshipDefinition renamed("renamed_tracks", 9, STRENGTH_STRONG, "test_model.track", false);
    const SmartPtr<ModelPath> path(new IndexedMemberPath(RootPath::instance, renamed, 2));
    EXPECT_TRUE(path->equals(*mTracks[2]->getPath()));
    EXPECT_FALSE(path->equals(*mTracks[1]->getPath()));
    EXPECT_FALSE(path->notEquals(*mTracks[2]->getPath()));
    EXPECT_TRUE(path->notEquals(*mTracks[1]->getPath()));
    EXPECT_EQ(path->toString().toUtf8(), "renamed_tracks#2");
}

TEST_F(ModelObjectTest, PathsResolveAgainstTheRoot)
{
    // getAttribute makes a new instance on each call, so the resolved attribute is compared by
    // what it denotes. The object and the relationship instance below come back as the same
    // pointer and are compared directly.
    const SmartPtr<ModelElement> name = mTracks[2]->getAttribute("name")->getPath()->resolve(*mSong);
    EXPECT_TRUE(name->isSameObject(mTracks[2]->getAttribute("name").get()));
    EXPECT_EQ(mTransport->getPath()->resolve(*mSong), mTransport);
    EXPECT_EQ(mSong->getRelationship("transport")->getPath()->resolve(*mSong), mSong->getRelationship("transport"));

    TestRelationshipDefinition& tracks = test_model::relationship(*mSong, "tracks");
    try {
        // The song has items 0 to 2, so 3 is the first index past the end. A bad index throws,
        // unlike an empty one-to-one step, which gives null.
        IndexedMemberPath(RootPath::instance, tracks, 3).resolve(*mSong);
        FAIL() << "an index past the items resolved";
    } catch (const PathIndexOutOfRangeException& exception) {
        EXPECT_EQ(exception.getIndex(), 3u);
        EXPECT_EQ(exception.getMessage().toUtf8(), "Path index out of range");
    }
    // A step through an empty one-to-one relationship finds nothing.
    const SmartPtr<TestObject> empty = create("test_model.song", "empty");
    auto& transport = test_model::relationship(*empty, "transport");
    // Taken from the fixture's transport, because the empty song has no transport whose class
    // could be asked.
    auto& tempo = *mTransport->getClassDefinition()->getMember("tempo");
    const SmartPtr<ModelPath> throughNothing(new MemberPath(new MemberPath(RootPath::instance, transport), tempo));
    // The inner step finds no transport, and the outer step passes that null on without trying to
    // read tempo from it.
    EXPECT_EQ(throughNothing->resolve(*empty), nullptr);
}

TEST_F(ModelObjectTest, TheListenerRegistryHoldsObjectsWithListenersOnly)
{
    RecordingListener first;
    RecordingListener second;
    // Removing a listener that was not added is harmless and leaves no empty entry in the
    // registry.
    mSong->removeModelChangeListener(&first);
    EXPECT_EQ(modelChangeListeners.count(mSong.get()), 0u);
    mSong->addModelChangeListener(&first);
    mSong->addModelChangeListener(&second);
    // A listener added twice is registered twice. The single notification below therefore reaches
    // first two times and second once.
    mSong->addModelChangeListener(&first);
    mSong->notifyAllItemsRemoved(*mSong->getRelationship("favourites"));
    EXPECT_EQ(first.mCalls.size(), 2u);
    EXPECT_EQ(second.mCalls.size(), 1u);

    // One removal takes away one registration: of the three, one of first's is left after these
    // two calls. The entry for the song disappears when the last one goes.
    mSong->removeModelChangeListener(&first);
    mSong->removeModelChangeListener(&second);
    EXPECT_EQ(modelChangeListeners.at(mSong.get()).size(), 1u);
    mSong->removeModelChangeListener(&first);
    EXPECT_EQ(modelChangeListeners.count(mSong.get()), 0u);
}

TEST_F(ModelObjectTest, EditsNotifyListenersUpTheTreeAndObserversAttachAndDetach)
{
    // One listener sits on the song and one on the first track, so the two records show which
    // notifications travel up the tree and which stay out of a branch.
    RecordingListener songListener;
    RecordingListener trackListener;
    mSong->addModelChangeListener(&songListener);
    mTracks[0]->addModelChangeListener(&trackListener);
    mSong->mObserves = true;

    // A clip holding a clip, inserted below the first track: the song observes it.
    const SmartPtr<TestObject> clip = create("test_model.track", "clip");
    const SmartPtr<TestObject> inner = create("test_model.track", "inner");
    // Joined while clip is still outside the song's tree, so the song hears nothing yet. The
    // insert below then brings in both objects at once.
    store(*clip, "clips", *inner);
    test_model::relationship(*mTracks[0], "clips").insert(*mTracks[0], clip.get(), 0);
    // The song is told of the whole inserted subtree, deepest object first, although clip went
    // into a track and not into the song itself.
    EXPECT_EQ(test_model::events, (std::vector<std::string>{"attached inner to song", "attached clip to song"}));
    EXPECT_EQ(clip->getOwner(), mTracks[0].get());

    test_model::events.clear();
    // The last argument says that the item is not being deleted. Both objects are detached, inner
    // before clip, and clip loses its owner but lives on through the local smart pointer.
    test_model::relationship(*mTracks[0], "clips").remove(*mTracks[0], 0, false);
    EXPECT_EQ(test_model::events, (std::vector<std::string>{"detached inner from song", "detached clip from song"}));
    EXPECT_EQ(clip->getOwner(), nullptr);

    test_model::events.clear();
    // Index 1 is snare. With the deleted flag set, the event gains the word "deleted"; kick and
    // hat stay behind as the remaining tracks.
    test_model::relationship(*mSong, "tracks").remove(*mSong, 1, true);
    EXPECT_EQ(test_model::events, (std::vector<std::string>{"detached snare from song deleted"}));

    test_model::events.clear();
    // These two calls only announce a change and do not make it. The detached objects are the ones
    // still held: the transport, then kick and hat in list order.
    mSong->notifyRelationshipValueReplaced(*mSong->getRelationship("transport"), nullptr, true);
    mSong->notifyAllItemsRemoved(*mSong->getRelationship("tracks"));
    EXPECT_EQ(test_model::events, (std::vector<std::string>{"detached transport from song deleted",
                                                            "detached kick from song deleted",
                                                            "detached hat from song deleted"}));

    // The track's listener hears just the two edits of its own clips. The song's listener hears
    // those as well, followed by the changes to the song's relationships. The counts are taken
    // before the removal, hence "of 1" and "of 3".
    EXPECT_EQ(trackListener.mCalls, (std::vector<std::string>{"added clips clip", "removed #0 of 1 clips clip"}));
    EXPECT_EQ(songListener.mCalls,
              (std::vector<std::string>{"added clips clip", "removed #0 of 1 clips clip",
                                        "removed #1 of 3 tracks snare deleted", "replaced transport - deleted",
                                        "cleared tracks -"}));
    // Both listeners are locals, so they have to leave the registry before the test returns.
    mSong->removeModelChangeListener(&songListener);
    mTracks[0]->removeModelChangeListener(&trackListener);
}

TEST_F(ModelObjectTest, WalksVisitTheTreeInTheirOrder)
{
    const SmartPtr<TestObject> clip = create("test_model.track", "clip");
    const SmartPtr<TestObject> inner = create("test_model.track", "inner");
    store(*clip, "clips", *inner);
    store(*mTracks[0], "clips", *clip);

    std::vector<ModelObject*> descendants;
    // This walk leaves out the song itself and lists a parent before its children: kick comes
    // before clip, and clip before inner.
    mSong->collectDescendants(descendants);
    EXPECT_EQ(descendants, (std::vector<ModelObject*>{mTransport.get(), mTracks[0].get(), clip.get(), inner.get(),
                                                      mTracks[1].get(), mTracks[2].get()}));

    // The broadcast runs the other way, children before parents, and includes the object it starts
    // from. It stays within that branch, so snare and hat get no event.
    ModelObject::broadcastEvent(mTracks[0].get(), nullptr);
    EXPECT_EQ(test_model::events, (std::vector<std::string>{"event inner", "event clip", "event kick"}));

    // After reading, each observer attaches its descendants, the deeper observers first.
    test_model::events.clear();
    // Set after the tree is complete, as when objects have just been read and no observer has been
    // told of its descendants.
    mSong->mObserves = true;
    mTracks[0]->mObserves = true;
    ModelObject::notifyAttachedAfterRead(mSong.get());
    // Kick observes clip and inner and goes first; the song follows with all six of its
    // descendants. An object below both observers is reported to both, so inner and clip appear
    // twice.
    EXPECT_EQ(test_model::events,
              (std::vector<std::string>{"attached inner to kick", "attached clip to kick", "attached transport to song",
                                        "attached inner to song", "attached clip to song", "attached kick to song",
                                        "attached snare to song", "attached hat to song"}));
}

TEST_F(ModelObjectTest, ACopyIsDeepWithoutOwnerAndId)
{
    // Ids are given to the root and to one track so that the zeros checked below show a reset and
    // not an id that was missing from the start.
    mSong->setObjectId(1);
    mTracks[1]->setObjectId(4);
    // Snare is now held twice, strongly by tracks and weakly by favourites, while outsider is held
    // by favourites alone. The two show both ways in which a copy treats a weak reference.
    store(*mSong, "favourites", *mTracks[1]);
    const SmartPtr<TestObject> outsider = create("test_model.track", "outsider");
    store(*mSong, "favourites", *outsider);

    const SmartPtr<ModelObject> copy = mSong->copy();
    auto& tracks = test_model::relationship(*copy, "tracks");
    auto& favourites = test_model::relationship(*copy, "favourites");
    EXPECT_EQ(copy->getObjectId(), 0);
    EXPECT_EQ(copy->getOwner(), nullptr);
    ASSERT_EQ(tracks.getItemCount(*copy), 3u);
    // A different object with the same content shows that the track was copied and not shared.
    EXPECT_NE(tracks.getItem(*copy, 1), mTracks[1].get());
    EXPECT_EQ(static_cast<TestObject*>(tracks.getItem(*copy, 1))->mString2.toUtf8(), "snare");
    EXPECT_EQ(tracks.getItem(*copy, 1)->getObjectId(), 0);
    EXPECT_EQ(tracks.getItem(*copy, 1)->getOwner(), copy.get());
    // A weak reference into the copied tree follows the copy; one out of it stays.
    EXPECT_EQ(favourites.getItem(*copy, 0), tracks.getItem(*copy, 1));
    EXPECT_EQ(favourites.getItem(*copy, 1), outsider.get());
}

TEST_F(ModelObjectTest, ACopyAssignsEveryAttributeAndResetsTransientOnes)
{
    const SmartPtr<TestObject> everything = create("test_model.everything", "everything");
    everything->mBool = false;
    everything->mInt32 = 3;
    everything->mInt64 = -4;
    everything->mFloat = 0.5f;
    everything->mDouble = 0.25;
    everything->mString = "copied";
    everything->mUuidField = base::core::UUID(std::array<std::uint8_t, 16>{1, 2, 3});
    everything->mEnum = &test_model::COLOR_BLUE;
    everything->mBools = {true};
    everything->mBytes = {1};
    everything->mInt16s = {2};
    everything->mInt32s = {3};
    everything->mInt64s = {4};
    everything->mFloats = {5};
    everything->mDoubles = {6};
    everything->mStrings = {"seven"};
    const SmartPtr<ModelObject> copy = everything->copy();
    // Walks the attributes of the class and not the fields set above, so an attribute added to the
    // class later is compared too. It also needs a value assigned above, or the test would merely
    // compare two defaults.
    for (AttributeDefinition* attribute : everything->getClassDefinition()->getAttributes()) {
        EXPECT_EQ(tests::textOf(attribute->getValueAsObject(*copy).get()),
                  tests::textOf(attribute->getValueAsObject(*everything).get()))
            << attribute->getName().toUtf8();
    }

    const SmartPtr<TestObject> buffer = create("test_model.buffer", "buffer");
    // This attribute is transient, so the 99 is not carried over and the copy holds 7. The
    // temporary copy lives to the end of the statement that reads it.
    buffer->mInt32b = 99;
    EXPECT_EQ(static_cast<TestObject&>(*buffer->copy()).mInt32b, 7);

    // The UUID is carried over to the copy, unlike the object id, which a copy resets to 0.
    const SmartPtr<TestObject> sketch = create("test_model.sketch", "sketch");
    sketch->setUuid(everything->mUuidField);
    EXPECT_EQ(static_cast<TestObject&>(*sketch->copy()).getUuid(), everything->mUuidField);
}

TEST_F(ModelObjectTest, MembersAreFoundByNameOrIdAndOfTheAskedKindOnly)
{
    EXPECT_NE(mTracks[0]->getAttribute("name"), nullptr);
    EXPECT_EQ(mTracks[0]->getAttribute(12)->getName().toUtf8(), "name");
    // A member of the other kind is not returned under its name: asking for an attribute called
    // tracks gives null, not an exception.
    EXPECT_EQ(mSong->getAttribute("tracks"), nullptr);
    EXPECT_EQ(mSong->getRelationship("title"), nullptr);
    EXPECT_EQ(mSong->getRelationship(9)->getItemCount(), 3u);
    EXPECT_EQ(mSong->getProperty(9)->getName().toUtf8(), "tracks");
    EXPECT_NE(mSong->getMember("transport"), nullptr);
    EXPECT_EQ(mSong->getMember("nothing"), nullptr);
    // Id 0 finds nothing, although notes is a member without an id.
    EXPECT_EQ(mSong->getMember(0), nullptr);
    EXPECT_EQ(static_cast<OneToOneRelationship&>(*mSong->getRelationship("transport")).getValue(), mTransport.get());

    std::vector<SmartPtr<Property>> properties;
    // Fills one list with attributes and relationships together. The expected order puts
    // managed_object_ID first, then the song's other attributes, then its relationships.
    mSong->getProperties(properties);
    std::vector<std::string> names;
    for (const auto& property : properties) {
        names.push_back(property->getName().toUtf8());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"managed_object_ID", "title", "notes", "transport", "tracks",
                                               "favourites"}));
    EXPECT_EQ(mSong->getType(), mSong->getClassDefinition()->getType());
    // No invariant has been added to the song's class, so there is nothing that could fail.
    EXPECT_TRUE(mSong->areInvariantsSatisfied());
}

TEST_F(ModelObjectTest, MemberInstancesDenoteAMemberOfAnObject)
{
    // Two lookups give two instances, which still count as one member because they denote the same
    // definition on the same object. The same definition on another track is a different member.
    const SmartPtr<Attribute> name = mTracks[0]->getAttribute("name");
    const SmartPtr<Attribute> again = mTracks[0]->getAttribute("name");
    const SmartPtr<Attribute> otherObject = mTracks[1]->getAttribute("name");
    EXPECT_NE(name, again);
    EXPECT_TRUE(name->equals(again.get()));
    EXPECT_TRUE(name->isSameObject(again.get()));
    EXPECT_FALSE(name->equals(otherObject.get()));
    EXPECT_FALSE(name->isSameObject(otherObject.get()));
    EXPECT_FALSE(name->isSameObject(mTracks[0].get()));

    // The track class holds the very definition that its super class declares: one member either way.
    auto* inherited = mModel->getClass(String("test_model.item"))->getMember("name");
    EXPECT_EQ(inherited, mTracks[0]->getClassDefinition()->getMember(String("name")));
    // Asks the definition obtained from the super class for its instance on a track; the result
    // equals the one found through the track's own class.
    const SmartPtr<Member> throughSuperClass = inherited->getMember(*mTracks[0]);
    EXPECT_TRUE(name->isSameObject(throughSuperClass.get()));
    EXPECT_TRUE(name->equals(throughSuperClass.get()));

    const SmartPtr<TestObject> everything = create("test_model.everything", "everything");
    const std::string flag = everything->getAttribute("flag")->toString().toUtf8();
    EXPECT_NE(flag.find("BoolAttribute"), std::string::npos);
    // Compared from the bracket on, so the test depends on the class name and the value but not on
    // what else stands before the bracket.
    EXPECT_EQ(flag.substr(flag.find('[')), "[value=true]");
    const SmartPtr<Attribute> size = everything->getAttribute("size");
    EXPECT_EQ(static_cast<NumericAttribute&>(*size).getMaximum()->toString().toUtf8(), "65536");
    const SmartPtr<Attribute> ratio = everything->getAttribute("ratio");
    // A numeric attribute without a lower bound answers null, so a caller has to check before
    // using the result.
    EXPECT_EQ(static_cast<NumericAttribute&>(*ratio).getMinimum(), nullptr);
}

} // namespace
} // namespace orrery::core
