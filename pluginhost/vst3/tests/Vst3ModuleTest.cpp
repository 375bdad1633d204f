// The Linux module layer against our test plug-in: where a bundle's shared object lies, the entry and exit
// functions around its use, the factory's class descriptions, the broken variants, and the plug-in calling
// every method of the host's data objects through their tables of virtual methods.
#include "pluginhost/vst3/FileStreamWithCloseMethod.h"
#include "pluginhost/vst3/Fuid.h"
#include "pluginhost/vst3/MemoryStream.h"
#include "pluginhost/vst3/Vst3AttributeList.h"
#include "pluginhost/vst3/Vst3EventList.h"
#include "pluginhost/vst3/Vst3Module.h"
#include "pluginhost/vst3/Vst3ParameterChanges.h"

#include "base/core/tests/BesideTestProgram.h"
#include "base/core/tests/ScopedEnvironmentVariable.h"
#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace pluginhost {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Paths are taken relative to the test program and not the working directory, so the tests find
// the plug-in wherever they are started from.
base::core::String pathOf(const char* relative)
{
    return base::core::String(base::core::tests::besideTestProgram(relative).c_str());
}

/// The test plug-in's module, opened and entered, with its log.
class TestPlugin {
public:
    // The order matters. The log is cleared before entry so that `ModuleEntry` is its first line,
    // and the empty table is set before entry so that it can't displace a behaviour file read
    // during entry. Both calls need the library open, as they go to functions it exports.
    explicit TestPlugin(const char* relative = VST3_TEST_PLUGIN)
    {
        mModule.open(pathOf(relative));
        call<void (*)()>("vst3TestPluginClearLog")();
        call<void (*)(const char*)>("vst3TestPluginConfigure")("");
        mEntered = mModule.enter();
    }

    Vst3Module& module() { return mModule; }
    bool entered() const { return mEntered; }
    std::string log() { return call<const char* (*)()>("vst3TestPluginLog")(); }
    void configure(const char* table) { call<void (*)(const char*)>("vst3TestPluginConfigure")(table); }

    /// The log's lines that start with `call`, without the thread.
    std::string calls(const std::string& call)
    {
        std::istringstream lines(log());
        std::string line;
        std::string found;
        while (std::getline(lines, line)) {
            // `rfind` with position 0 looks for the text at the start of the line only, so it is a
            // prefix test. The part from the last " @" on is the thread, which is cut because most
            // tests don't depend on it.
            if (line.rfind(call, 0) == 0) {
                found += line.substr(0, line.rfind(" @")) + "\n";
            }
        }
        return found;
    }

private:
    // A symbol carries no type, so nothing checks `Function` against the plug-in's real signature:
    // the two must be kept in step by hand.
    template <typename Function>
    Function call(const char* name)
    {
        return reinterpret_cast<Function>(mModule.getSymbol(name));
    }

    Vst3Module mModule;
    bool mEntered = false;
};

// This is the suffix the plug-in puts on its log lines. It uses the kernel's thread id, so a test
// can prove which thread made a call.
std::string thisThread()
{
    return " @" + std::to_string(::gettid());
}

/// An instance of one of the test plug-in's classes, asked for `Interface`.
template <typename Interface>
Interface* create(IPluginFactory* factory, int32 classIndex)
{
    // The factory creates by class id, not by index, so the id is looked up first. The caller gets
    // the object's first reference and has to release it; if creation fails, the result stays
    // null.
    PClassInfo info{};
    factory->getClassInfo(classIndex, &info);
    void* object = nullptr;
    EXPECT_EQ(factory->createInstance(info.cid, Interface::iid.data(), &object), kResultOk);
    return static_cast<Interface*>(object);
}

/// The object's `Interface`, with a reference, or null.
template <typename Interface>
Interface* query(FUnknown* object)
{
    void* answer = nullptr;
    object->queryInterface(Interface::iid.data(), &answer);
    // `queryInterface` writes a pointer to the very interface asked for, so the cast back from
    // `void*` is right only with that same type.
    return static_cast<Interface*>(answer);
}

TEST(Vst3ModuleTest, aBundleFolderNamesItsSharedObject)
{
    struct Case {
        const char* path;
        const char* binary;
    };
    // A trailing slash must not change the result, and a relative bundle path stays relative. Only
    // the ending `.vst3` marks a bundle: a plain `.so` and the similar `.vst` are returned as they
    // are.
    const Case cases[] = {
        {"/plug-ins/Echo.vst3", "/plug-ins/Echo.vst3/Contents/x86_64-linux/Echo.so"},
        {"/plug-ins/Echo.vst3/", "/plug-ins/Echo.vst3/Contents/x86_64-linux/Echo.so"},
        {"Echo.vst3", "Echo.vst3/Contents/x86_64-linux/Echo.so"},
        {"/plug-ins/libecho.so", "/plug-ins/libecho.so"},
        {"/plug-ins/Echo.vst", "/plug-ins/Echo.vst"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vst3Module::binaryPath(c.path).toUtf8(), c.binary) << c.path;
    }
}

TEST(Vst3ModuleTest, entryTakesTheLibraryHandleAndExitRunsOnceAfterIt)
{
    TestPlugin plugin;
    ASSERT_TRUE(plugin.entered());
    void* handle = plugin.module().getNativeHandle();
    ASSERT_NE(handle, nullptr);
    // Looking up the same function through the raw handle and through the module has to give one
    // address, which ties the handle to this library.
    EXPECT_EQ(::dlsym(handle, "GetPluginFactory"), plugin.module().getSymbol("GetPluginFactory"))
        << "ModuleEntry gets the handle of the library itself";
    // The whole log is compared, not just the entry line, so any extra call during entry would
    // fail the test. The thread suffix shows that entry ran on the calling thread.
    std::ostringstream expected;
    expected << "ModuleEntry " << handle << thisThread() << "\n";
    EXPECT_EQ(plugin.log(), expected.str());

    // The second call has to do nothing: `ModuleExit` may appear in the log only once.
    plugin.module().exit();
    plugin.module().exit();
    EXPECT_EQ(plugin.calls("ModuleExit"), "ModuleExit\n");
}

TEST(Vst3ModuleTest, theFactoryDescribesItsClasses)
{
    TestPlugin plugin;
    IPluginFactory* factory = plugin.module().getPluginFactory();
    ASSERT_NE(factory, nullptr);
    PFactoryInfo factoryInfo{};
    EXPECT_EQ(factory->getFactoryInfo(&factoryInfo), kResultOk);
    EXPECT_STREQ(factoryInfo.vendor, "Test Vendor");
    ASSERT_EQ(factory->countClasses(), 2);

    PClassInfo info{};
    ASSERT_EQ(factory->getClassInfo(0, &info), kResultOk);
    EXPECT_STREQ(info.category, kVstAudioEffectClass);
    EXPECT_STREQ(info.name, "Test Processor");
    EXPECT_EQ(info.cardinality, PClassInfo::kManyInstances);
    // The id is kept as text because `info` is overwritten by the next class below, while the id
    // is still needed to compare with the second description.
    const std::string classId = Fuid(info.cid).toString();
    EXPECT_EQ(classId, "5A454C4B6F5641335465737450726F63");
    EXPECT_EQ(Fuid::fromString(classId), Fuid(info.cid)) << "the class id's text round-trips";
    ASSERT_EQ(factory->getClassInfo(1, &info), kResultOk);
    EXPECT_STREQ(info.category, kVstComponentControllerClass);

    // The extended interface belongs to the same factory object and adds a reference of its own,
    // which the release counts at the end rely on.
    auto* factory2 = query<IPluginFactory2>(factory);
    ASSERT_NE(factory2, nullptr);
    PClassInfo2 info2{};
    ASSERT_EQ(factory2->getClassInfo2(0, &info2), kResultOk);
    EXPECT_EQ(Fuid(info2.cid).toString(), classId);
    EXPECT_STREQ(info2.name, "Test Processor");
    EXPECT_STREQ(info2.subCategories, "Fx|Delay");
    EXPECT_STREQ(info2.vendor, "Test Vendor");
    EXPECT_STREQ(info2.version, "1.2.3");
    EXPECT_STREQ(info2.sdkVersion, "VST 3.7.0");

    // The table changes while the factory already exists, so the new subcategories appear only if
    // the factory reads the table at each request.
    plugin.configure("vendor=Another Vendor\nsubcategories=Instrument|Synth");
    factory2->getClassInfo2(0, &info2);
    EXPECT_STREQ(info2.subCategories, "Instrument|Synth") << "the behaviour table reaches the factory";
    // Each release returns the references left: the queried interface goes first and leaves 1,
    // then the one from `getPluginFactory` leaves 0.
    EXPECT_EQ(factory2->release(), 1u);
    EXPECT_EQ(factory->release(), 0u);
    EXPECT_EQ(plugin.calls("Factory::getClassInfo2"),
              "Factory::getClassInfo2 0\nFactory::getClassInfo2 0\n");
}

TEST(Vst3ModuleTest, aBehaviourFileNamedInTheEnvironmentIsReadAtEntry)
{
    base::core::tests::TemporaryDirectory directory;
    const std::string behaviours = directory.native("behaviours");
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the plug-in is loaded and reads it.
    std::ofstream(behaviours) << "vendor=From A File\n";
    const std::string logFile = directory.native("log");
    // Both variables have to be set before `TestPlugin` is built, because its constructor enters
    // the module. Being declared earlier, they also outlive it.
    base::core::tests::ScopedEnvironmentVariable table("VST3_TEST_PLUGIN_BEHAVIOUR", behaviours.c_str());
    base::core::tests::ScopedEnvironmentVariable log("VST3_TEST_PLUGIN_LOG", logFile.c_str());
    TestPlugin plugin;
    IPluginFactory* factory = plugin.module().getPluginFactory();
    PFactoryInfo info{};
    factory->getFactoryInfo(&info);
    factory->release();
    EXPECT_STREQ(info.vendor, "From A File");
    // The file is read while the plug-in is still open, so its lines must already have been
    // written out and not wait for exit.
    std::ifstream written(logFile);
    std::stringstream text;
    text << written.rdbuf();
    EXPECT_EQ(text.str(), plugin.log()) << "the log file holds every call";
}

TEST(Vst3ModuleTest, brokenVariantsFailAsTheirKind)
{
    // Entry succeeds without a factory function, so the two failures can be told apart: first the
    // function is absent, and below it exists but returns null.
    TestPlugin withoutFactory(VST3_TEST_PLUGIN_WITHOUT_FACTORY);
    EXPECT_TRUE(withoutFactory.entered());
    EXPECT_FALSE(withoutFactory.module().hasFactoryFunction());
    EXPECT_EQ(withoutFactory.module().getPluginFactory(), nullptr);

    TestPlugin nullFactory(VST3_TEST_PLUGIN_WITH_NULL_FACTORY);
    EXPECT_TRUE(nullFactory.module().hasFactoryFunction());
    EXPECT_EQ(nullFactory.module().getPluginFactory(), nullptr);
    // The single log line shows that asking whether the function exists doesn't call it; only
    // `getPluginFactory` does.
    EXPECT_EQ(nullFactory.calls("GetPluginFactory"), "GetPluginFactory\n");

    TestPlugin refusing(VST3_TEST_PLUGIN_REFUSING_ENTRY);
    EXPECT_FALSE(refusing.entered());
    refusing.module().exit();
    EXPECT_EQ(refusing.calls("ModuleExit"), "") << "a module that refused entry is not left";
}

/// The test plug-in and its factory, for tests of what the plug-in's objects call.
class Vst3PlugInCallsTest : public testing::Test {
protected:
    // The factory's code lives in the library, so it is released in the destructor's body, before
    // the `plugin` member that holds the module is destroyed.
    ~Vst3PlugInCallsTest() override { factory->release(); }

    // `plugin` has to stay declared before `factory`: members are initialised in this order, and
    // the factory comes from the opened module.
    TestPlugin plugin;
    IPluginFactory* factory = plugin.module().getPluginFactory();
};

TEST_F(Vst3PlugInCallsTest, theProcessCallUsesTheBlockObjectsThroughTheirTables)
{
    auto* component = create<IComponent>(factory, 0);
    ASSERT_NE(component, nullptr);
    auto* processor = query<IAudioProcessor>(component);
    ASSERT_NE(processor, nullptr);

    // The test holds the first reference to each of these four objects and gives them back after
    // the process call.
    auto* inputEvents = new Vst3EventList;
    auto* outputEvents = new Vst3EventList;
    auto* inputChanges = new Vst3ParameterChanges;
    auto* outputChanges = new Vst3ParameterChanges;
    Event event{};
    event.type = Event::kNoteOnEvent;
    event.sampleOffset = 12;
    event.noteOn.pitch = 60;
    inputEvents->addEvent(event);
    int32 index = -1;
    int32 pointIndex = -1;
    // Asking again for id 7 returns its existing queue, so three calls make two queues: 7 with two
    // points and 8 with one. The index arguments are only outputs.
    inputChanges->addParameterData(7, index)->addPoint(3, 0.25, pointIndex);
    inputChanges->addParameterData(7, index)->addPoint(9, 0.75, pointIndex);
    inputChanges->addParameterData(8, index)->addPoint(0, 1.0, pointIndex);

    ProcessData data{};
    data.numSamples = 64;
    data.inputEvents = inputEvents;
    data.outputEvents = outputEvents;
    data.inputParameterChanges = inputChanges;
    data.outputParameterChanges = outputChanges;
    EXPECT_EQ(processor->process(data), kResultOk);

    // The line is built from what the plug-in read back through the interfaces: event type 0 at
    // sample 12, then each point as id@offset=value.
    EXPECT_EQ(plugin.calls("Processor::process"),
              "Processor::process 64 objects answer event 0@12 param 7@3=0.250000 param 7@9=0.750000 "
              "param 8@0=1.000000\n");
    // The plug-in also copies its inputs to the outputs, so these checks cover the adding methods
    // as called from the plug-in's side.
    ASSERT_EQ(outputEvents->getEvents().size(), 1u);
    EXPECT_EQ(outputEvents->getEvents()[0].noteOn.pitch, 60);
    ASSERT_EQ(outputChanges->getParameterCount(), 2);
    EXPECT_EQ(outputChanges->getParameterData(0)->getPointCount(), 2);
    EXPECT_EQ(outputChanges->getParameterData(1)->getParameterId(), 8u);

    // The explicit casts give the four objects one common type, without which the braced list of
    // the loop has no element type.
    for (FUnknown* object : {static_cast<FUnknown*>(inputEvents), static_cast<FUnknown*>(outputEvents),
                             static_cast<FUnknown*>(inputChanges), static_cast<FUnknown*>(outputChanges)}) {
        object->release();
    }
    // Both pointers refer to one object with a shared count, so the component's release reaches 0
    // only after the processor's reference is gone. The destroy line confirms the end of the
    // object.
    processor->release();
    EXPECT_EQ(component->release(), 0u);
    EXPECT_EQ(plugin.calls("Processor::destroy"), "Processor::destroy\n");
}

TEST_F(Vst3PlugInCallsTest, theControllerReadsAndAnswersAMessageThroughItsTables)
{
    auto* controller = create<IEditController>(factory, 1);
    ASSERT_NE(controller, nullptr);
    auto* point = query<IConnectionPoint>(controller);
    ASSERT_NE(point, nullptr);

    auto* message = new Vst3Message;
    message->setMessageID("ping");
    // The attribute list belongs to the message, so it isn't released here, and it must not be
    // used after the message is.
    IAttributeList* list = message->getAttributes();
    list->setInt("int", 41);
    list->setFloat("float", 1.5);
    list->setString("string", u"hello");
    EXPECT_EQ(point->notify(message), kResultOk);
    // Each entry shows the result code and then the value. The binary attribute was never set, so
    // it answers 1, not success, with size 0.
    EXPECT_EQ(plugin.calls("Controller::notify"),
              "Controller::notify ping int 0:41 float 0:1.500000 string 0:hello binary 1:0\n");

    // The reply arrives in the same message object: the plug-in renames it and adds attributes, so
    // `list` is still the right one to read. The numbers are derived from those sent: 41 + 1 = 42
    // and 1.5 * 2 = 3.0.
    EXPECT_STREQ(message->getMessageID(), "reply");
    int64 integer = 0;
    double floating = 0;
    TChar text[8] = {};
    const void* bytes = nullptr;
    uint32 size = 0;
    EXPECT_EQ(list->getInt("reply int", integer), kResultOk);
    EXPECT_EQ(integer, 42);
    EXPECT_EQ(list->getFloat("reply float", floating), kResultOk);
    EXPECT_EQ(floating, 3.0);
    // The size is given in bytes, not characters: eight two-byte characters make 16.
    EXPECT_EQ(list->getString("reply string", text, sizeof text), kResultOk);
    EXPECT_EQ(std::u16string(text), u"pong");
    EXPECT_EQ(list->getBinary("reply binary", bytes, size), kResultOk);
    // The bytes have no terminator, so both strings are built with an explicit length. `bytes`
    // points to data held by the list and has to be read before the message is released.
    EXPECT_EQ(std::string(static_cast<const char*>(bytes), size), std::string("\1\2\3", 3));

    message->release();
    point->release();
    controller->release();
}

TEST_F(Vst3PlugInCallsTest, theComponentMovesItsStateThroughTheStreams)
{
    auto* component = create<IComponent>(factory, 0);
    ASSERT_NE(component, nullptr);

    base::core::tests::TemporaryDirectory directory;
    const std::string path = directory.native("state");
    std::ofstream(path) << "state held in a file";
    auto* file = new FileStreamWithCloseMethod(std::fopen(path.c_str(), "rb"), base::core::String(path.c_str()));
    EXPECT_EQ(component->setState(file), kResultOk);
    // The file is closed before the state is asked for again, so the text saved below has to come
    // from the component's own copy.
    file->close();
    file->release();

    auto* saved = new MemoryStream;
    EXPECT_EQ(component->getState(saved), kResultOk);
    // The stream holds exactly the 20 bytes written and no terminator, so its size has to be
    // passed along.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved->getData()), saved->getSize()), "state held in a file");
    const std::string memory = "state held in memory";
    auto* loaded = new MemoryStream(memory.data(), memory.size());
    EXPECT_EQ(component->setState(loaded), kResultOk);
    // Both texts have 20 characters, so each read ends at position 20. The lines are gathered by
    // method, which is why the two `setState` calls stand together although `getState` ran between
    // them.
    EXPECT_EQ(plugin.calls("Processor::setState") + plugin.calls("Processor::getState"),
              "Processor::setState state held in a file at 20\nProcessor::setState state held in memory at 20\n"
              "Processor::getState 20 from 0 to 20\n");

    saved->release();
    loaded->release();
    component->release();
}

} // namespace
} // namespace pluginhost
