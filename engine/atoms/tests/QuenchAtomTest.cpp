// The Quench atom's record with compiler-cache entries written through the "quench_cache" classes and compiled
// by the real JIT: nothing before "ready_for_engine", the instances it posts, the count of compiles while the
// document thread waits, an entry installed with the node, and each entry refused with its reason and no post.
#include "engine/atoms/QuenchAtom.h"
#include "engine/atoms/QuenchAtomNode.h"
#include "engine/atoms/tests/AtomsTestModel.h"
#include "engine/atoms/tests/QuenchAtomFixtures.h"

#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/SignalPort.h"
#include "engine/model/quench_cache/PortInfo.h"
#include "engine/model/quench_cache/QuenchCompilerCacheEntry.h"
#include "engine/model/quench_test/QuenchTestRegistration.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/compact_binary/CompactBinaryObjectOutput.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/WriteOptions.h"

#include "quench/ComponentInterface.h"
#include "quench/Jit.h"

#include "base/core/LocalFileSystem.h"
#include "base/core/String.h"
#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kst::common_atoms {
namespace {

using base::core::SmartPtr;
using base::core::String;
using node_test::RecordingNodeManager;

// Writes compiler-cache entries to a temporary directory, has atoms read and compile them, and
// checks the messages recorded for their nodes. writeEntry() comes first and gives a path;
// makeAtom() sets it on a new atom and keeps the atom's node in mNode; installs() then picks out
// the install messages meant for that node. The JIT is shared by the whole process and reached
// through a pointer the atoms hold statically, so a test that swaps it relies on TearDown() to put
// it back.
class QuenchAtomTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        quench::registerQuenchTestModule(test::atomsModel());
        // Called for its side effect: the first call starts LLVM, makes the JIT and hands it to
        // the atoms. Later calls only return it, because the static initialiser runs once, so they
        // do not undo another useJit().
        test::quenchTestJit();
    }

    void TearDown() override
    {
        // A test body may have pointed the atoms at a Jit of its own, which is destroyed when the
        // body returns. Without this line the next test's atoms would ask a dead object.
        QuenchAtom::useJit(&test::quenchTestJit());
        core::RetiredProcessors::instance().deleteRetired();
    }

    /// An entry for the fixture, without ports, in the file at name (mode 0644).
    std::string writeEntry(const std::string& name, const std::string& fixture, std::int32_t sampleRate = 48000,
                           const std::string& suffix = "") const
    {
        auto entry = test::newObject<quench_cache::QuenchCompilerCacheEntry>("quench_cache.quench_compiler_cache_entry");
        // The suffix is part of the program text, and the pool knows programs by their text, so a
        // different suffix makes a program that has to be compiled anew. A suffix that starts with
        // ";" is a comment in LLVM's language and leaves the code unchanged.
        entry->setLlvmIr(String((test::quenchFixtureIr(fixture) + suffix).c_str()));
        entry->setConstructorSymbol(String((fixture + "_ctor").c_str()));
        entry->setDestructorSymbol(String((fixture + "_dtor").c_str()));
        entry->setSizeofSymbol(String((fixture + "_sizeof").c_str()));
        entry->setProcessSymbol(String((fixture + "_process").c_str()));
        entry->setIsPolyphonic(false);
        // Only the entry's stated rate changes; the fixture's code is the same for every value.
        entry->setSampleRate(sampleRate);
        entry->setBlockSize(test::QUENCH_FRAMES);
        entry->setIsInputConnected({});
        entry->setIsOutputConnected({});
        orrery::core::CompactBinaryObjectOutput output(
            base::core::LocalFileSystem::INSTANCE.createOutputStream(mDirectory.path(name), nullptr));
        orrery::core::writeObject(*entry, output, *orrery::core::WriteOptions::DEFAULT);
        // The stream is closed before the path is returned, so an atom that reads the entry next
        // finds all of it. The mode is then set explicitly because the umask decides the one a new
        // file gets, and an entry that others may write is refused.
        output.close();
        const std::string path = mDirectory.native(name);
        ::chmod(path.c_str(), 0644);
        return path;
    }

    /// A Quench atom with its node, its path set and "ready_for_engine" as given.
    SmartPtr<QuenchAtom> makeAtom(const std::string& path, bool ready)
    {
        // The order matters: path, then node, then readiness. Setting "ready_for_engine" last
        // means the request finds both an entry to read and a node to post to. With ready false
        // the caller sets the attribute later and can look at the state before it.
        auto atom = test::newObject<QuenchAtom>("kestrel_common_atoms.quench_atom");
        orrery::core::ClassDefinition& type = *atom->getClassDefinition();
        QuenchAtomClass::CompilerCacheEntryPathAttributeDefinition::in(type).setValueFromClient(*atom,
                                                                                              String(path.c_str()));
        // Each call replaces mNode, so installs() then sees only the newest atom's messages, even
        // if records of earlier nodes are still held.
        mNode = atom->createNode<QuenchAtomNode>();
        if (ready) {
            QuenchAtomClass::ReadyForEngineAttributeDefinition::in(type).setValueFromClient(*atom, true);
        }
        return atom;
    }

    /// The instance lists posted to the node so far.
    std::vector<QuenchInstanceList*> installs()
    {
        // The pointers are borrowed from the recorded messages, so they must not be read after
        // mManager.records is cleared. A message whose arguments have another type gives a null
        // entry instead of being skipped, so a test can notice it.
        std::vector<QuenchInstanceList*> found;
        for (RecordingNodeManager::Record& record : mManager.records) {
            if (record.kind == RecordingNodeManager::Kind::MESSAGE && record.node == mNode &&
                record.messageId == QuenchAtomNode::INSTALL_MESSAGE) {
                auto* arguments = dynamic_cast<QuenchInstancesArguments*>(record.arguments.get());
                found.push_back(arguments != nullptr ? arguments->peek() : nullptr);
            }
        }
        return found;
    }

    const node_test::NodeEditsEnabled mEdits;
    RecordingNodeManager mManager;
    // Takes the address of mManager and therefore stands after it; members are destroyed in
    // reverse, so the scope ends while the manager still exists.
    const core::NodeManager::CurrentScope mScope{&mManager};
    // The engine's block and rate are those the entries are written with by default; an entry that
    // states others is refused.
    const engine::tests::TestEngine mEngine{test::QUENCH_FRAMES, test::QUENCH_RATE};
    const base::core::tests::TemporaryDirectory mDirectory;
    QuenchAtomNode* mNode = nullptr;
};

TEST_F(QuenchAtomTest, NothingIsReadBeforeReadyAndThenEveryDeliveryPostsOneInstancePerProcessor)
{
    const std::string path = writeEntry("idle.entry", "idle");
    SmartPtr<QuenchAtom> atom = makeAtom(path, false);
    ASSERT_NE(mNode, nullptr);
    EXPECT_TRUE(installs().empty());
    // Before readiness the result has neither a component nor a failure text, which tells "not
    // asked yet" apart from "refused".
    EXPECT_EQ(atom->compileNow().component, nullptr);
    EXPECT_EQ(atom->compileNow().failure, String());

    orrery::core::ClassDefinition& type = *atom->getClassDefinition();
    QuenchAtomClass::ReadyForEngineAttributeDefinition::in(type).setValueFromClient(*atom, true);
    // The posts are looked for as soon as the setter returns, with no waiting in the test: the
    // delivery has to happen inside the call.
    const std::vector<QuenchInstanceList*> posted = installs();
    ASSERT_FALSE(posted.empty());
    for (QuenchInstanceList* list : posted) {
        ASSERT_NE(list, nullptr);
        // A node takes a list only if it has one instance for each of its processors; a list of
        // another length changes nothing there.
        ASSERT_EQ(list->instances.size(), mNode->getProcessors().size());
        for (const auto& instance : list->instances) {
            EXPECT_NE(instance, nullptr);
            EXPECT_NE(instance->getInstanceMemory(), nullptr);
        }
    }
    EXPECT_EQ(QuenchAtom::getCompileCount(), 0);

    // Going back to false reads nothing and posts nothing.
    const std::size_t before = installs().size();
    // The records are not cleared here, so the check compares the number of lists before and after
    // instead of expecting none.
    QuenchAtomClass::ReadyForEngineAttributeDefinition::in(type).setValueFromClient(*atom, false);
    EXPECT_EQ(installs().size(), before);
}

TEST_F(QuenchAtomTest, ACompileStillRunningIsCountedWhileTheDocumentThreadWaitsAndUncountedAfter)
{
    const std::int32_t countBefore = QuenchAtom::getCompileCount();
    // Starts at -1, a count no compile can give, so a hook that never ran shows up in the check.
    // It is atomic because the pool's worker writes it, and it is declared before the pool so that
    // it outlives the worker.
    std::atomic<std::int32_t> countDuringCompile{-1};
    // The compile is held until the atom has counted it (or two seconds passed), then reads the count.
    quench::Jit held(quench::Jit::Options{1,
                                          [&](const quench::JitTask&) {
                                              // Runs on the pool's worker and polls every
                                              // millisecond, at most 2000 times. The bound turns
                                              // an atom that never counts its compile into a
                                              // failed expectation instead of a hang.
                                              for (int k = 0; k < 2000 && QuenchAtom::getCompileCount() == countBefore;
                                                   ++k) {
                                                  ::usleep(1000);
                                              }
                                              countDuringCompile = QuenchAtom::getCompileCount();
                                          },
                                          {}});
    QuenchAtom::useJit(&held);
    // A program no other test compiles, so this pool's worker compiles it while the atom waits.
    const std::string path = writeEntry("held.entry", "idle", 48000, "\n; held\n");
    // Declared after the pool, as is the compile result below, so both are destroyed before it.
    // Made without readiness, so that the request starts only in the lambda that follows.
    SmartPtr<QuenchAtom> atom = makeAtom(path, false);

    const QuenchAtom::Compile compile = [&] {
        orrery::core::ClassDefinition& type = *atom->getClassDefinition();
        QuenchAtomClass::ReadyForEngineAttributeDefinition::in(type).setValueFromClient(*atom, true);
        return atom->compileNow();
    }();
    // If the count was 0 before, the worker must have read 1 while the atom waited, and the next
    // line must find 0 again.
    EXPECT_EQ(countDuringCompile.load(), countBefore + 1);
    EXPECT_EQ(QuenchAtom::getCompileCount(), countBefore);
    EXPECT_NE(compile.component, nullptr);
    EXPECT_FALSE(installs().empty());
    // Instances run their destructor entry, whose code goes with the pool.
    mManager.records.clear();
}

TEST_F(QuenchAtomTest, ARefusedRequestPostsTheComponentPostedBeforeForTheProcessorsItReplaced)
{
    const std::string path = writeEntry("playing.entry", "idle");
    SmartPtr<QuenchAtom> atom = makeAtom(path, true);
    ASSERT_FALSE(installs().empty());
    // The descriptor's address identifies the component. It is only compared later, never read
    // through, so it does not matter here that the next line drops the recorded instances.
    const quench::ComponentInterface::Descriptor* playing = &installs().back()->instances[0]->getDescriptor();
    mManager.records.clear();

    orrery::core::ClassDefinition& type = *atom->getClassDefinition();
    QuenchAtomClass::CompilerCacheEntryPathAttributeDefinition::in(type).setValueFromClient(
        *atom, String(mDirectory.native("missing.entry").c_str()));
    // The entry named now does not exist, so this request fails, yet lists must still arrive, and
    // they must carry the descriptor noted above.
    QuenchAtomClass::ReadyForEngineAttributeDefinition::in(type).setValueFromClient(*atom, true);
    const std::vector<QuenchInstanceList*> posted = installs();
    ASSERT_FALSE(posted.empty());
    for (QuenchInstanceList* list : posted) {
        ASSERT_EQ(list->instances.size(), 1u);
        EXPECT_EQ(&list->instances[0]->getDescriptor(), playing);
    }
}

TEST_F(QuenchAtomTest, AComponentCompiledBeforeIsInstalledWithTheNode)
{
    const std::string path = writeEntry("again.entry", "idle");
    // Compiles the program once, so that the second atom, which names the same entry, finds it
    // already in the pool.
    SmartPtr<QuenchAtom> first = makeAtom(path, true);
    ASSERT_FALSE(installs().empty());

    // Does not use makeAtom() because the order is the other way round: path and readiness are set
    // while there is no node, and the component must then come with createNode().
    auto atom = test::newObject<QuenchAtom>("kestrel_common_atoms.quench_atom");
    orrery::core::ClassDefinition& type = *atom->getClassDefinition();
    QuenchAtomClass::CompilerCacheEntryPathAttributeDefinition::in(type).setValueFromClient(*atom, String(path.c_str()));
    QuenchAtomClass::ReadyForEngineAttributeDefinition::in(type).setValueFromClient(*atom, true);
    auto* node = atom->createNode<QuenchAtomNode>();
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->hasComponent());
    EXPECT_TRUE(atom->getIsEngineReady());
    ASSERT_EQ(node->getProcessors().size(), 1u);
}

TEST_F(QuenchAtomTest, EntriesThatCannotBeReadOrDoNotFitAreRefusedWithTheirReasonAndPostNothing)
{
    // Valid in every respect; its bytes are the source for the truncated entry.
    const std::string good = writeEntry("good.entry", "idle");
    // The pool knows a program by its text: the front end's code for another rate differs from it.
    const std::string otherRate = writeEntry("rate.entry", "idle", 44100, "\n; 44.1 kHz\n");
    // Otherwise a good entry: only the mode, changed to 0666 after writing, gives a reason to
    // refuse it.
    const std::string writable = writeEntry("writable.entry", "idle");
    ::chmod(writable.c_str(), 0666);
    const std::string fifo = mDirectory.native("fifo.entry");
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so
    // the file's kind has to be found out without waiting on it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string truncated = mDirectory.native("truncated.entry");
    {
        std::ifstream in(good, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Keeps the first half, for example 500 of 1000 bytes. The unnamed stream closes at the
        // end of the statement, so the file is complete before an atom opens it.
        std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    const std::string otherClass = mDirectory.native("port.entry");
    {
        // A well-formed object in the same format, so reading it succeeds and only its class is
        // wrong.
        auto port = test::newObject<quench_cache::PortInfo>("quench_cache.port_info");
        orrery::core::CompactBinaryObjectOutput output(
            base::core::LocalFileSystem::INSTANCE.createOutputStream(mDirectory.path("port.entry"), nullptr));
        orrery::core::writeObject(*port, output, *orrery::core::WriteOptions::DEFAULT);
        output.close();
        ::chmod(otherClass.c_str(), 0644);
    }
    // Unlike the other suffixes this one has no leading ";", so the compiler takes it for code and
    // rejects it. The entry itself reads without trouble.
    const std::string broken = writeEntry("broken.entry", "idle", 48000, "\nthis is not intermediate code\n");

    struct Case {
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {mDirectory.native("missing.entry"), "No such file or directory"},
        {mDirectory.native(""), "is not a regular file"},
        {fifo, "is not a regular file"},
        {writable, "may be written by other users"},
        {truncated, "Malformed compiler-cache entry"},
        {otherClass, "port_info, not an entry"},
        {otherRate, "Got invalid quench component interface 44100 vs 48000; 64 vs 64"},
        // The ready request met the compiler's text; a later one the pool's remembered failure.
        {broken, "Failed to compile quench atom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Drops the records of the case before, so that any list found below belongs to this case.
        mManager.records.clear();
        SmartPtr<QuenchAtom> atom = makeAtom(c.path, true);
        EXPECT_TRUE(installs().empty());
        EXPECT_FALSE(atom->getIsEngineReady());
        // Asks again after the refused request, because the setter gives no reason back; the text
        // comes from this second attempt.
        const QuenchAtom::Compile compile = atom->compileNow();
        const String reason = atom->deliverCompiledComponent(compile);
        // A refusal can show in two places: delivering returns a text of its own, or the compile
        // result already carries one. The delivery's text is used unless it is empty.
        const std::string text = (reason.isEmpty() ? compile.failure : reason).toUtf8();
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_TRUE(installs().empty());
    }
}

SmartPtr<core::Port> newPort(const char* className, const orrery::core::EnumValue* channels = nullptr)
{
    // The new pointer takes its own reference before the temporary from newObject() is released at
    // the end of the statement. A class name that is not a port's would give null here.
    SmartPtr<core::Port> port(dynamic_cast<core::Port*>(test::newObject(className).get()));
    // Null leaves the channel count alone, as for the integer port, which is made without one.
    if (channels != nullptr) {
        core::SignalPortClass::ChannelCountAttributeDefinition::in(*port->getClassDefinition())
            .setValueFromClient(*port, channels);
    }
    return port;
}

// Gives descriptors a process entry that is not null; the test only stores its address.
std::int32_t processNothing(void*, const void* const*, std::uint64_t, void* const*, std::uint64_t*,
                            const quench::EventPortRecord*, quench::EventPortRecord*)
{
    // Two is the result that leaves the node's keep-awake bit as it was.
    return 2;
}

TEST_F(QuenchAtomTest, AComponentFitsOnlyTheEnginesRateAndBlockAndPortsOfTheKindsItNames)
{
    // In: mono audio, stereo audio, integer events; out: mono audio.
    auto atom = test::newObject<QuenchAtom>("kestrel_common_atoms.quench_atom");
    // The positions 0, 1 and 2 are the port indexes that the descriptors below refer to, so
    // changing this order changes what the cases test.
    atom->insertIntoInPorts(newPort("kestrel_core.audio_port", &core::ChannelCount::MONO).get(), 0);
    atom->insertIntoInPorts(newPort("kestrel_core.audio_port", &core::ChannelCount::STEREO).get(), 1);
    atom->insertIntoInPorts(newPort("kestrel_core.integer_port").get(), 2);
    atom->insertIntoOutPorts(newPort("kestrel_core.audio_port", &core::ChannelCount::MONO).get(), 0);
    using Descriptor = quench::ComponentInterface::Descriptor;
    // Builds a new descriptor on each call, because every case alters its own. The ports, channels
    // and precision lists run in parallel: element k of each describes the same input. The stereo
    // and the event port stay unnamed, and the component still has to fit.
    const auto fitting = [] {
        SmartPtr<Descriptor> descriptor(new Descriptor());
        descriptor->sampleRate = 48000;
        descriptor->blockSize = test::QUENCH_FRAMES;
        descriptor->process = &processNothing;
        descriptor->audioInputPorts = {0};
        descriptor->audioInputChannels = {1};
        descriptor->audioInputDoublePrecision = {false};
        descriptor->audioOutputPorts = {0};
        descriptor->audioOutputChannels = {1};
        descriptor->audioOutputDoublePrecision = {false};
        return descriptor;
    };
    const struct {
        const char* name;
        // A plain function pointer is enough because none of the lambdas captures anything.
        void (*change)(Descriptor&);
        // Part of the expected refusal; an empty text means that the component must fit.
        const char* reason;
    } cases[] = {
        {"fitting", [](Descriptor&) {}, ""},
        {"another rate", [](Descriptor& d) { d.sampleRate = 44100; }, "44100 vs 48000; 64 vs 64"},
        {"another block", [](Descriptor& d) { d.blockSize = 128; }, "48000 vs 48000; 128 vs 64"},
        {"no process entry", [](Descriptor& d) { d.process = nullptr; }, "no process entry"},
        {"65 audio inputs",
         [](Descriptor& d) {
             // One more than the limit. All 65 also name port 0, so the expected text requires
             // that the number is reported and not the repetition.
             d.audioInputPorts.assign(65, 0);
             d.audioInputChannels.assign(65, 1);
             d.audioInputDoublePrecision.assign(65, false);
         },
         "more than 64"},
        {"a port past the atom's", [](Descriptor& d) { d.audioInputPorts = {3}; }, "does not have"},
        {"a port twice",
         [](Descriptor& d) {
             // All three lists grow together; otherwise their unequal lengths would be a second
             // reason to refuse.
             d.audioInputPorts = {0, 0};
             d.audioInputChannels = {1, 1};
             d.audioInputDoublePrecision = {false, false};
         },
         "named before"},
        {"a stereo port as mono", [](Descriptor& d) { d.audioInputPorts = {1}; }, "does not match"},
        {"64-bit samples", [](Descriptor& d) { d.audioInputDoublePrecision = {true}; }, "does not match"},
        {"channels without their port", [](Descriptor& d) { d.audioInputChannels = {}; }, "inconsistently"},
        {"events from an audio port",
         [](Descriptor& d) {
             // Port 1 is the stereo audio input. The size of 8 is one that the integer port
             // accepts, which leaves the port's kind as the reason.
             d.eventInputPorts = {1};
             d.eventInputSizes = {8};
         },
         "not an event port"},
        {"events larger than the port's",
         [](Descriptor& d) {
             // The right kind of port, but records of 64 bytes where the last case shows that 8
             // fit.
             d.eventInputPorts = {2};
             d.eventInputSizes = {64};
         },
         "larger"},
        {"events that fit",
         [](Descriptor& d) {
             d.eventInputPorts = {2};
             d.eventInputSizes = {8};
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmartPtr<Descriptor> descriptor = fitting();
        c.change(*descriptor);
        const quench::ComponentInterface prototype(descriptor);
        const std::string reason = atom->checkFit(prototype).toUtf8();
        // An empty expected text needs its own branch: find("") succeeds at position 0 of any
        // string, so a component refused by mistake would pass the search below.
        if (*c.reason == '\0') {
            EXPECT_EQ(reason, "");
        } else {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        }
    }
}

} // namespace
} // namespace kst::common_atoms
