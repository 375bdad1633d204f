// The host-side data objects a plug-in is handed: the edge cases of the point rule, the parameter-change
// cursor, the attribute conversions, messages and the file stream, and the plug-in's nulls, each answered
// without a change.
#include "pluginhost/vst3/FileStreamWithCloseMethod.h"
#include "pluginhost/vst3/MemoryStream.h"
#include "pluginhost/vst3/Vst3AttributeList.h"
#include "pluginhost/vst3/Vst3EventList.h"
#include "pluginhost/vst3/Vst3ParameterChanges.h"

#include "base/core/Exception.h"
#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace pluginhost {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

/// One reference to a host-side object, released at the end of the test.
template <typename T>
struct Held {
    // The pointer comes from new and goes back through release(), never delete, so the object's
    // own count decides when it dies. A Held is used in place and not copied, because a copy would
    // share the pointer and release the same reference twice.
    T* object = new T;
    ~Held() { object->release(); }
    T* operator->() const { return object; }
};

/// Calls the method in `slot` of the interface's table as a plug-in built elsewhere does: with pointers where
/// the interface declares references, which the calling convention passes alike, so that it can pass null.
template <typename Result, typename... Arguments>
Result callSlot(FUnknown* object, int slot, Arguments... arguments)
{
    using Method = Result (*)(FUnknown*, Arguments...);
    // An object with virtual methods starts with the pointer to its table, so this cast reads that
    // first word, and the object itself goes along as the hidden first argument. Slots count from
    // zero: FUnknown's methods fill 0 to 2 and an interface's first own method is 3. The argument
    // types are deduced from the call, so each null is cast to its exact pointer type and each
    // integer written with its width; a bare nullptr would give the wrong signature.
    void** table = *reinterpret_cast<void***>(object);
    return reinterpret_cast<Method>(table[slot])(object, arguments...);
}

// Follows one queue from its first point to its limit. Points 0 and 5 make two entries, the loop
// adds fourteen more, and every later add is refused without touching what is stored.
TEST(Vst3ParamValueQueueTest, pointsAtOneOffsetCollapseAndSixteenIsTheLimit)
{
    Held<Vst3ParameterChanges> changes;
    int32 index = -1;
    IParamValueQueue* queue = changes->addParameterData(3, index);
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(index, 0);

    // No queue hands out -7 as an index, so finding it again after a call proves that the call did
    // not write the output.
    int32 pointIndex = -7;
    EXPECT_EQ(queue->addPoint(0, 0.1, pointIndex), kResultOk);
    EXPECT_EQ(pointIndex, 0);
    pointIndex = -7;
    EXPECT_EQ(queue->addPoint(0, 0.2, pointIndex), kResultOk);
    EXPECT_EQ(pointIndex, -7) << "a replaced point leaves the index alone";
    EXPECT_EQ(queue->addPoint(5, 0.3, pointIndex), kResultOk);
    EXPECT_EQ(pointIndex, 1);
    ASSERT_EQ(queue->getPointCount(), 2);
    int32 offset = -1;
    ParamValue value = -1;
    EXPECT_EQ(queue->getPoint(0, offset, value), kResultOk);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(value, 0.2);
    EXPECT_EQ(queue->getPoint(2, offset, value), kInvalidArgument);
    EXPECT_EQ(queue->getPoint(-1, offset, value), kInvalidArgument);

    // Offsets 20, 30 and so on up to 150 bring the count from 2 to 16, so index 15 holds offset
    // 150 with the value 0.5.
    for (int32 point = 2; point < 16; ++point) {
        ASSERT_EQ(queue->addPoint(point * 10, 0.5, pointIndex), kResultOk);
    }
    EXPECT_EQ(queue->addPoint(1000, 0.9, pointIndex), kOutOfMemory);
    // At offset 150 a queue with room would replace the value, as it did at offset 0. The full
    // queue answers before it considers replacing, so the reads below still find 0.5 and not 0.9.
    EXPECT_EQ(queue->addPoint(150, 0.9, pointIndex), kOutOfMemory) << "also at the last point's offset";
    EXPECT_EQ(queue->getPoint(15, offset, value), kResultOk);
    EXPECT_EQ(offset, 150);
    EXPECT_EQ(value, 0.5);
    EXPECT_EQ(queue->getParameterId(), 3u);
}

// Adding an id either makes a queue at the next index or returns the one that exists. The caller
// can tell the two apart only by whether the index was written, hence the 99 set before the
// repeated id.
TEST(Vst3ParameterChangesTest, queuesAreFoundByIdAndByIndex)
{
    Held<Vst3ParameterChanges> changes;
    int32 index = -1;
    IParamValueQueue* first = changes->addParameterData(10, index);
    IParamValueQueue* second = changes->addParameterData(20, index);
    EXPECT_EQ(index, 1);
    index = 99;
    EXPECT_EQ(changes->addParameterData(10, index), first);
    EXPECT_EQ(index, 99) << "an id that has a queue leaves the index alone";
    EXPECT_EQ(changes->getParameterCount(), 2);

    // The indexes are asked for out of order, with one past the end in between, so a position
    // remembered from an earlier lookup must not affect the next answer: after 1 and 2, index 0
    // still gives the first queue.
    EXPECT_EQ(changes->getParameterData(1), second);
    EXPECT_EQ(changes->getParameterData(2), nullptr);
    EXPECT_EQ(changes->getParameterData(0), first);
    EXPECT_EQ(changes->getParameterData(-1), nullptr);

    changes.object->clear();
    EXPECT_EQ(changes->getParameterCount(), 0);
    EXPECT_EQ(changes->getParameterData(0), nullptr);
    // A different id after clearing shows that index 0 is handed out afresh and reports 30, not
    // the 10 it answered to before.
    changes->addParameterData(30, index);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(changes->getParameterData(0)->getParameterId(), 30u);
}

// Ids are seven times the index, so a lookup that confused the two would fail: id 7 sits at index
// 1, not 7. The saved pointers also require that adding queues does not move earlier ones, since a
// plug-in may still hold them.
TEST(Vst3ParameterChangesTest, everyQueueIsFoundByItsIdHoweverManyThereAre)
{
    Held<Vst3ParameterChanges> changes;
    std::vector<IParamValueQueue*> queues;
    for (ParamID id = 0; id < 300; ++id) {
        int32 index = -1;
        queues.push_back(changes->addParameterData(id * 7, index));
        ASSERT_EQ(index, static_cast<int32>(id));
    }
    // These are the first and last queues and those on either side of index 128. An index still at
    // -1 shows that the existing queue was found and no second one made.
    for (ParamID id : {0u, 1u, 127u, 128u, 129u, 299u}) {
        int32 index = -1;
        EXPECT_EQ(changes->addParameterData(id * 7, index), queues[id]) << id;
        EXPECT_EQ(index, -1) << id;
    }
    EXPECT_EQ(changes->getParameterCount(), 300);
}

// The queue belongs to its Vst3ParameterChanges and lives as long as that does, so release()
// reports 0 without ending its life. The calls after the two releases would use freed memory if it
// did.
TEST(Vst3ParameterChangesTest, aPlugInReleasingAQueueDoesNotFreeIt)
{
    Held<Vst3ParameterChanges> changes;
    int32 index = -1;
    IParamValueQueue* queue = changes->addParameterData(1, index);
    EXPECT_EQ(queue->release(), 0u);
    EXPECT_EQ(queue->release(), 0u);
    int32 pointIndex = -1;
    EXPECT_EQ(queue->addPoint(0, 1.0, pointIndex), kResultOk);
    void* asked = nullptr;
    // A supported interface gives back the same pointer, and an unsupported one sets the output to
    // null, so a caller that ignores the result does not go on with the earlier pointer.
    EXPECT_EQ(queue->queryInterface(IParamValueQueue::iid.data(), &asked), kResultOk);
    EXPECT_EQ(asked, queue);
    EXPECT_EQ(queue->queryInterface(IParameterChanges::iid.data(), &asked), kNoInterface);
    EXPECT_EQ(asked, nullptr);
}

// Offsets 4, 2, 9 are deliberately unsorted: index 1 must read 2, where a list sorted by offset
// would give 4. One Event is reused for the adds, so the list has to keep a copy of each;
// otherwise index 1 would read 9.
TEST(Vst3EventListTest, eventsKeepTheirOrderAndIndexesAreChecked)
{
    Held<Vst3EventList> events;
    Event event{};
    for (int32 offset : {4, 2, 9}) {
        event.sampleOffset = offset;
        event.type = Event::kNoteOnEvent;
        EXPECT_EQ(events->addEvent(event), kResultOk);
    }
    ASSERT_EQ(events->getEventCount(), 3);
    Event read{};
    EXPECT_EQ(events->getEvent(1, read), kResultOk);
    EXPECT_EQ(read.sampleOffset, 2);
    read.sampleOffset = -5;
    EXPECT_EQ(events->getEvent(3, read), kResultFalse);
    EXPECT_EQ(events->getEvent(-1, read), kResultFalse);
    EXPECT_EQ(read.sampleOffset, -5);
}

// Two outcomes are kept apart: an id that is absent answers kResultFalse, while an id holding
// another kind answers kResultOk with a converted value, or with zero or empty data where no
// conversion exists.
TEST(Vst3AttributeListTest, valuesConvertBetweenKinds)
{
    Held<Vst3AttributeList> list;
    list->setFloat("half up", 2.5);
    list->setFloat("half down", -2.5);
    list->setInt("seven", 7);
    list->setString("text", u"abcdefgh");
    list->setBinary("bytes", "xyz", 3);

    int64 integer = 0;
    // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. Adding 0.5 and rounding down
    // would give -2 for the second, and rounding to even would give 2 for the first.
    EXPECT_EQ(list->getInt("half up", integer), kResultOk);
    EXPECT_EQ(integer, 3);
    EXPECT_EQ(list->getInt("half down", integer), kResultOk);
    EXPECT_EQ(integer, -3);
    integer = 5;
    EXPECT_EQ(list->getInt("text", integer), kResultOk);
    EXPECT_EQ(integer, 0);
    double floating = 0;
    EXPECT_EQ(list->getFloat("seven", floating), kResultOk);
    EXPECT_EQ(floating, 7.0);
    EXPECT_EQ(list->getFloat("bytes", floating), kResultOk);
    EXPECT_EQ(floating, 0.0);
    EXPECT_EQ(list->getFloat("absent", floating), kResultFalse);

    // Both outputs start with something other than the expected answer, so the null and the zero
    // read for "seven" must have been written by the call.
    const void* data = &integer;
    uint32 size = 9;
    EXPECT_EQ(list->getBinary("absent", data, size), kResultFalse);
    EXPECT_EQ(list->getBinary("seven", data, size), kResultOk);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(list->getBinary("bytes", data, size), kResultOk);
    EXPECT_EQ(std::string(static_cast<const char*>(data), size), "xyz");

    list->setInt("seven", 8);
    EXPECT_EQ(list->getInt("seven", integer), kResultOk);
    EXPECT_EQ(integer, 8) << "a later value replaces the earlier";
}

// The size is given in bytes and a unit takes two. Ten bytes are five units, four characters and
// the terminator; eleven give the same, as the odd byte holds no unit; two leave room for the
// terminator alone.
TEST(Vst3AttributeListTest, getStringWritesWholeUnitsThatFitBesideTheTerminator)
{
    Held<Vst3AttributeList> list;
    list->setString("text", u"abcdefgh");
    list->setInt("number", 1);
    // A null string is still stored as an entry: reading it below answers kResultOk with empty
    // text, not the kResultFalse of an absent id.
    list->setString("none", nullptr);

    struct Case {
        const char* id;
        uint32 bytes;
        std::u16string written;
    };
    const Case cases[] = {
        {"text", 10, u"abcd"}, {"text", 11, u"abcd"}, {"text", 2, u""},      {"text", 3, u""},
        {"text", 100, u"abcdefgh"}, {"number", 10, u""}, {"none", 10, u""},
    };
    for (const Case& c : cases) {
        TChar buffer[64];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(list->getString(c.id, buffer, c.bytes), kResultOk) << c.id << " " << c.bytes;
        EXPECT_EQ(std::u16string(buffer), c.written) << c.id << " " << c.bytes;
        // bytes / 2 is the first unit beyond the room, such as index 5 for 10 or 11 bytes. The
        // largest case reaches index 50, which is why the buffer has 64 units.
        EXPECT_EQ(buffer[c.bytes / 2], u'#') << "nothing past the room: " << c.id << " " << c.bytes;
    }
    // One byte cannot hold even a terminator, so the call succeeds but writes nothing, and the
    // caller must not expect terminated text from so small a size.
    TChar untouched[4] = {u'#', u'#', 0, 0};
    EXPECT_EQ(list->getString("text", untouched, 1), kResultOk);
    EXPECT_EQ(untouched[0], u'#');
    EXPECT_EQ(list->getString("absent", untouched, 8), kResultFalse);
    EXPECT_EQ(untouched[0], u'#');
}

TEST(Vst3AttributeListTest, nullsAndUndecodableIdsAreRefusedWithoutAChange)
{
    Held<Vst3AttributeList> list;
    list->setInt("kept", 1);
    TChar text[8] = {};
    const void* data = nullptr;
    uint32 size = 0;
    // 0xC3 opens a two-byte UTF-8 sequence and the terminator cannot continue it, so the id does
    // not decode.
    const char invalidUtf8[] = {'\xC3', 0};
    int64 integer = 0;
    EXPECT_EQ(list->setInt(nullptr, 2), kInvalidArgument);
    EXPECT_EQ(list->setInt(invalidUtf8, 2), kInvalidArgument);
    EXPECT_EQ(list->setFloat(nullptr, 2), kInvalidArgument);
    EXPECT_EQ(list->setString(nullptr, u"x"), kInvalidArgument);
    EXPECT_EQ(list->setBinary(nullptr, "x", 1), kInvalidArgument);
    EXPECT_EQ(list->setBinary("kept", nullptr, 4), kInvalidArgument);
    // The slots of getInt, getFloat and getBinary in the table, after FUnknown's three.
    constexpr int GET_INT = 4;
    // Setters and getters alternate after slot 2, with setInt at 3 and getInt at 4, so the getters
    // fall on even slots. Reordering the interface's methods would make these numbers call
    // something else.
    constexpr int GET_FLOAT = 6;
    constexpr int GET_BINARY = 10;
    const AttrID kept = "kept";
    EXPECT_EQ(callSlot<tresult>(list.object, GET_INT, AttrID(nullptr), &integer), kInvalidArgument);
    EXPECT_EQ(callSlot<tresult>(list.object, GET_INT, kept, static_cast<int64*>(nullptr)), kInvalidArgument);
    EXPECT_EQ(callSlot<tresult>(list.object, GET_FLOAT, kept, static_cast<double*>(nullptr)), kInvalidArgument);
    EXPECT_EQ(list->getString("kept", nullptr, 8), kInvalidArgument);
    EXPECT_EQ(list->getString(nullptr, text, 8), kInvalidArgument);
    EXPECT_EQ(callSlot<tresult>(list.object, GET_BINARY, kept, static_cast<const void**>(nullptr), &size),
              kInvalidArgument);
    EXPECT_EQ(callSlot<tresult>(list.object, GET_BINARY, kept, &data, static_cast<uint32*>(nullptr)),
              kInvalidArgument);
    // The id used in the refused calls still reads 1, so neither the null data given to setBinary
    // nor the failed reads replaced or removed it.
    EXPECT_EQ(list->getInt("kept", integer), kResultOk);
    EXPECT_EQ(integer, 1);
}

TEST(Vst3ObjectsTest, nullsThatAPlugInPassesAreRefused)
{
    Held<Vst3EventList> events;
    Held<Vst3ParameterChanges> changes;
    // Slots: getEvent 4 and addEvent 5; addParameterData 5; getPoint 5 and addPoint 6.
    EXPECT_EQ(callSlot<tresult>(events.object, 4, int32{0}, static_cast<Event*>(nullptr)), kInvalidArgument);
    EXPECT_EQ(callSlot<tresult>(events.object, 5, static_cast<Event*>(nullptr)), kInvalidArgument);
    EXPECT_EQ(events->getEventCount(), 0);
    int32 index = -1;
    const ParamID id = 1;
    EXPECT_EQ(callSlot<IParamValueQueue*>(changes.object, 5, static_cast<const ParamID*>(nullptr), &index), nullptr);
    EXPECT_EQ(callSlot<IParamValueQueue*>(changes.object, 5, &id, static_cast<int32*>(nullptr)), nullptr);
    EXPECT_EQ(changes->getParameterCount(), 0);
    IParamValueQueue* queue = changes->addParameterData(1, index);
    int32 offset = 0;
    ParamValue value = 0;
    // The null index output is refused before the point is stored, so the count stays 0 instead of
    // growing under a call that reported failure.
    EXPECT_EQ(callSlot<tresult>(queue, 6, int32{0}, 1.0, static_cast<int32*>(nullptr)), kInvalidArgument);
    EXPECT_EQ(queue->getPointCount(), 0);
    EXPECT_EQ(callSlot<tresult>(queue, 5, int32{0}, static_cast<int32*>(nullptr), &value), kInvalidArgument);
    EXPECT_EQ(callSlot<tresult>(queue, 5, int32{0}, &offset, static_cast<ParamValue*>(nullptr)), kInvalidArgument);
    EXPECT_EQ(events->queryInterface(IEventList::iid.data(), nullptr), kInvalidArgument);
    // The address of offset serves only as a recognisable non-null value. With a null id the
    // output is left alone, unlike the queue's answer to an unsupported id, which clears it.
    void* asked = &offset;
    EXPECT_EQ(events->queryInterface(nullptr, &asked), kInvalidArgument);
    EXPECT_EQ(asked, &offset);
}

TEST(Vst3MessageTest, theIdStartsEmptyAndTheListIsMadeOnce)
{
    Held<Vst3Message> message;
    ASSERT_NE(message->getMessageID(), nullptr);
    EXPECT_STREQ(message->getMessageID(), "");
    message->setMessageID("hello");
    EXPECT_STREQ(message->getMessageID(), "hello");
    message->setMessageID(nullptr);
    EXPECT_STREQ(message->getMessageID(), "");
    // The list stays with the message: repeated calls return the same pointer, and the test
    // releases only the message.
    IAttributeList* list = message->getAttributes();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(message->getAttributes(), list);
}

// Six bytes, a seek to 10 and two more bytes make a size of 12, with offsets 6 to 9 filled with
// zeros. Three back from the end is 9, so a read of eight bytes gets one zero, 'a' and 'b', and
// still answers kResultOk.
TEST(MemoryStreamTest, readsStopAtTheEndAndWritesGrowTheBlock)
{
    Held<MemoryStream> stream;
    char text[] = "abcdef";
    int32 done = -1;
    EXPECT_EQ(stream->write(text, 6, &done), kResultOk);
    EXPECT_EQ(done, 6);
    int64 position = -1;
    EXPECT_EQ(stream->seek(10, kIBSeekSet, &position), kResultOk);
    EXPECT_EQ(stream->write(text, 2, &done), kResultOk);
    EXPECT_EQ(stream.object->getSize(), 12u);
    EXPECT_EQ(stream.object->getData()[7], 0) << "a gap after a seek past the end reads as zeros";

    EXPECT_EQ(stream->seek(-3, kIBSeekEnd, &position), kResultOk);
    EXPECT_EQ(position, 9);
    char read[8] = {};
    EXPECT_EQ(stream->read(read, 8, &done), kResultOk);
    EXPECT_EQ(done, 3);
    EXPECT_EQ(std::string(read, 3), std::string("\0ab", 3));
    // From position 12 this would land at -88; the stream stops at the start and reports success.
    EXPECT_EQ(stream->seek(-100, kIBSeekCur, &position), kResultOk);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(stream->seek(0, 7, &position), kInvalidArgument);
    EXPECT_EQ(stream->tell(nullptr), kInvalidArgument);
    EXPECT_EQ(stream->read(nullptr, 4, &done), kInvalidArgument);

    const char bytes[] = {'x', 'y'};
    // A stream made over const bytes can be read but not written. It is released by hand because
    // Held only builds objects without arguments.
    MemoryStream* borrowed = new MemoryStream(bytes, sizeof bytes);
    EXPECT_EQ(borrowed->write(text, 1, &done), kResultFalse);
    EXPECT_EQ(borrowed->read(read, 8, &done), kResultOk);
    EXPECT_EQ(std::string(read, static_cast<std::size_t>(done)), "xy");
    borrowed->release();
}

TEST(FileStreamWithCloseMethodTest, readsReportWhatArrived)
{
    base::core::tests::TemporaryDirectory directory;
    const std::string path = directory.native("state");
    // The temporary stream closes at the end of this statement, so the ten bytes are in the file
    // before fopen reads it.
    std::ofstream(path) << "0123456789";
    auto* stream = new FileStreamWithCloseMethod(std::fopen(path.c_str(), "rb"), base::core::String(path.c_str()));
    char buffer[16] = {};
    int32 done = -1;
    EXPECT_EQ(stream->read(buffer, 0, &done), kResultOk);
    EXPECT_EQ(done, -1) << "reading nothing leaves the count alone";
    EXPECT_EQ(stream->read(buffer, 4, &done), kResultOk);
    EXPECT_EQ(done, 4);
    int64 position = -1;
    EXPECT_EQ(stream->tell(&position), kResultOk);
    EXPECT_EQ(position, 4);
    // Six of the sixteen bytes remain. Unlike MemoryStream, this stream answers kResultFalse for a
    // short read, yet the count and the bytes that arrived are valid, so a caller has to look at
    // the count.
    EXPECT_EQ(stream->read(buffer, 16, &done), kResultFalse);
    EXPECT_EQ(done, 6);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_EQ(stream->seek(-2, kIBSeekEnd, &position), kResultOk);
    EXPECT_EQ(position, 8);
    EXPECT_EQ(stream->seek(0, 3, &position), kResultFalse);
    EXPECT_EQ(stream->tell(nullptr), kInvalidArgument);
    // Closing ends the file's use but not the object's life: later calls answer kResultFalse, and
    // the reference must still be released.
    stream->close();
    EXPECT_EQ(stream->read(buffer, 4, &done), kResultFalse);
    EXPECT_EQ(stream->tell(&position), kResultFalse);
    stream->release();
}

// /dev/full is a Linux device that fails writes with ENOSPC, errno 28. The 25 bytes fit in the C
// library's buffer, so write() succeeds and the error first shows when closing flushes them.
TEST(FileStreamWithCloseMethodTest, aFailingCloseThrowsOnceAndIsNotRepeated)
{
    auto* stream = new FileStreamWithCloseMethod(std::fopen("/dev/full", "wb"), base::core::String("/dev/full"));
    char data[] = "buffered until the close";
    int32 done = 0;
    EXPECT_EQ(stream->write(data, sizeof data, &done), kResultOk);
    EXPECT_EQ(base::core::tests::ioExceptionMessage([&] { stream->close(); }),
              "Could not close /dev/full: errno = 28");
    // fclose gives up the FILE even when it fails, so a second close must not pass the same
    // pointer again.
    EXPECT_NO_THROW(stream->close());
    stream->release();
}

} // namespace
} // namespace pluginhost
