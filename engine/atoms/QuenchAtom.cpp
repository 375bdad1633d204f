/*
 * Turns a compiler-cache entry file into running Quench instances for one atom. compileNow reads
 * the file, rebuilds the entry and asks the JIT; deliverCompiledComponent waits for a task where
 * there is one, and post checks the component and sends the node one instance per voice processor.
 * A request that meets a running compile also queues completeCompile, which delivers again, lowers
 * the process-wide count and reports the end. installAtRefresh instead puts a component that is
 * already compiled straight into the node's processors. createProcessors has to run before
 * instances are made, because it sets how many there are.
 */
#include "engine/atoms/QuenchAtom.h"

#include "engine/atoms/QuenchAtomNode.h"
#include "engine/atoms/QuenchAtomProcessor.h"

#include "engine/model/core/EngineSharedMemoryHelper.h"
#include "engine/model/core/KestrelDocument.h"
#include "engine/model/quench_cache/PortInfo.h"
#include "engine/model/quench_cache/QuenchCompilerCacheEntry.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Engine.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/node/ProcessSharedMemory.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/ProcessorList.h"

#include "orrery/client/Client.h"
#include "orrery/compact_binary/CompactBinarySerializationFormat.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ObjectInput.h"
#include "orrery/core/ObjectManager.h"
#include "orrery/core/ReadOptions.h"

#include "quench/ComponentInterface.h"
#include "quench/Jit.h"
#include "quench/QuenchModel.h"

#include "base/core/Exception.h"
#include "base/core/FileDescriptor.h"
#include "base/core/LocalFileSystem.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"
#include "base/core/VectorInputStream.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kst::common_atoms {

namespace {

using base::core::SmartPtr;
using base::core::String;

// Raised once in compileNow for a compile found running and lowered once in completeCompile. The
// two must stay paired, or the count never returns to zero.
std::atomic<std::int32_t> compileCount{0};
// Borrowed: theJit dereferences it on every request while it is set, so whoever sets it must keep
// it alive until it is replaced or reset to null.
quench::Jit* injectedJit = nullptr;

// The injected JIT is looked up on each call, so a change takes effect at the next request. The
// process's own is built only when a call first finds none injected.
quench::Jit& theJit()
{
    if (injectedJit != nullptr) {
        return *injectedJit;
    }
    // One for the process, never destroyed: LLVM's shutdown stops its workers.
    static quench::Jit* const own = new quench::Jit();
    return *own;
}

void errorLine(const String& line)
{
    base::core::System::getErrorStream()->println(line);
}

// Goes through c_str(), so the text ends at the first NUL byte in value.
String text(const std::string& value)
{
    return String(value.c_str());
}

// The error number comes in as an argument so that it is taken from errno at the call, before
// building the message can overwrite errno.
String systemError(const std::string& path, int error)
{
    return text("Cannot read the compiler-cache entry " + path + ": " + std::strerror(error));
}


/// The bytes of the entry file at path (made absolute and canonical), or the reason it is refused. Only a
/// regular file of the engine's user that neither group nor others may write is read: a FIFO or device would
/// block the document thread, a file another user can change would run their code. The checks are made on
/// the opened file, so a file swapped in after the path was resolved is checked too.
String readEntryBytes(const String& entryPath, std::vector<std::uint8_t>& bytes)
{
    // The file system's absolute form is root-relative: the native path is "/" and it.
    std::string absolute = base::core::LocalFileSystem::getAbsolutePath(entryPath).toUtf8();
    // "home/u/entry" becomes "/home/u/entry", while a path that already starts with a slash is
    // left alone. An empty path becomes "/", which is a directory and is refused below as not a
    // regular file.
    if (absolute.empty() || absolute.front() != '/') {
        absolute.insert(absolute.begin(), '/');
    }
    // With a null buffer realpath allocates the result with malloc, hence std::free as the
    // deleter. Links are resolved here, so an entry path that is itself a link still opens under
    // O_NOFOLLOW below.
    std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(absolute.c_str(), nullptr), &std::free);
    if (canonical == nullptr) {
        return systemError(absolute, errno);
    }
    const std::string path = canonical.get();
    // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer, so the
    // type check is reached. O_NOFOLLOW makes the open fail if the last part of the resolved path
    // has become a link since. O_CLOEXEC keeps the descriptor out of programs the process
    // executes.
    const base::core::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        return systemError(path, errno);
    }
    struct stat status {};
    // fstat asks about the open descriptor, not the path, so the type, owner and mode checked are
    // those of the very file that is read afterwards.
    if (::fstat(file.get(), &status) != 0) {
        return systemError(path, errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return text("The compiler-cache entry " + path + " is not a regular file");
    }
    if (status.st_uid != ::geteuid()) {
        return text("The compiler-cache entry " + path + " belongs to another user");
    }
    // Mode 0644 passes, since 0644 & 0022 is 0; 0664 leaves 0020 and is refused.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return text("The compiler-cache entry " + path + " may be written by other users");
    }
    bytes.clear();
    std::uint8_t chunk[65536];
    for (;;) {
        // A read may return fewer bytes than the chunk holds, so only a count of 0 ends the file.
        // An interrupted read is repeated; any other error refuses the entry, and the bytes
        // gathered so far are not used by compileNow.
        const ssize_t count = ::read(file.get(), chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return systemError(path, errno);
        }
        if (count == 0) {
            // An empty string means success here, as in the other functions that return a reason.
            return String();
        }
        bytes.insert(bytes.end(), chunk, chunk + count);
    }
}

/// The entry in bytes, read against the Quench model; the reason when it cannot be.
SmartPtr<orrery::core::ModelObject> parseEntry(const std::vector<std::uint8_t>& bytes, String& failure)
{
    auto* model = dynamic_cast<orrery::core::Model*>(quench::getQuenchModel());
    if (model == nullptr) {
        failure = String("Cannot read compiler-cache entries: the Quench modules are not registered");
        return {};
    }
    // Reading a damaged entry can throw from either exception family. Both are turned into a
    // failure text, so a bad file ends the request with a null object instead of an exception
    // passing through the document thread.
    try {
        orrery::core::CompactBinarySerializationFormat format(SmartPtr<orrery::core::Model>(model),
                                                              orrery::core::ReadOptions::DEFAULT);
        const SmartPtr<orrery::io::ObjectInput> input =
            format.createObjectInput(SmartPtr<base::core::InputStream>(new base::core::VectorInputStream(bytes)));
        SmartPtr<orrery::core::ModelObject> object =
            model->getCoreModule()->getObjectClass()->readObject(*input, *orrery::core::ReadOptions::DEFAULT);
        input->close();
        return object;
    } catch (const base::core::Exception& error) {
        failure = String("Malformed compiler-cache entry: ") + error.getMessage();
    } catch (const std::exception& error) {
        failure = String("Malformed compiler-cache entry: ") + String(error.what());
    }
    return {};
}

/// The entry's list of ports as the JIT takes them; false when an item is not a port.
template <typename Count, typename Item>
bool portsOf(Count count, Item item, std::vector<quench::JitPort>& ports)
{
    // Stops at the first item that is not a port. The ports before it stay in the vector, so the
    // caller must drop the whole program when this returns false.
    for (std::size_t index = 0; index < count; ++index) {
        auto* port = dynamic_cast<const quench_cache::PortInfo*>(item(index));
        if (port == nullptr) {
            return false;
        }
        ports.push_back({port->getIndex(), port->getChannelCount(), port->getEventSize(),
                         port->getIsDoublePrecision()});
    }
    return true;
}

// Copies the entry's fields into the JIT's own form. The four port lists are joined by &&, so the
// first bad one ends the copy and leaves the later lists empty; compileNow then discards the
// program.
bool programOf(const quench_cache::QuenchCompilerCacheEntry& entry, quench::JitProgram& program)
{
    program.llvmIr = entry.getLlvmIr().toUtf8();
    program.constructorSymbol = entry.getConstructorSymbol().toUtf8();
    program.destructorSymbol = entry.getDestructorSymbol().toUtf8();
    program.startSymbol = entry.getStartSymbol().toUtf8();
    program.stopSymbol = entry.getStopSymbol().toUtf8();
    program.sizeofSymbol = entry.getSizeofSymbol().toUtf8();
    program.processSymbol = entry.getProcessSymbol().toUtf8();
    program.initValueOutportsSymbol = entry.getInitValueOutportsSymbol().toUtf8();
    program.monoConstructorSymbol = entry.getMonoConstructorSymbol().toUtf8();
    program.monoDestructorSymbol = entry.getMonoDestructorSymbol().toUtf8();
    program.monoSizeofSymbol = entry.getMonoSizeofSymbol().toUtf8();
    program.isPolyphonic = entry.getIsPolyphonic();
    program.sampleRate = entry.getSampleRate();
    program.blockSize = entry.getBlockSize();
    program.parallelVoiceProcessing = entry.getParallelVoiceProcessing();
    program.isInputConnected = entry.getIsInputConnected();
    program.isOutputConnected = entry.getIsOutputConnected();
    program.name = entry.getName().toUtf8();
    return portsOf(entry.getAudioInputsCount(), [&](std::size_t i) { return entry.getAudioInputsItem(i); },
                   program.audioInputs) &&
           portsOf(entry.getAudioOutputsCount(), [&](std::size_t i) { return entry.getAudioOutputsItem(i); },
                   program.audioOutputs) &&
           portsOf(entry.getEventInputsCount(), [&](std::size_t i) { return entry.getEventInputsItem(i); },
                   program.eventInputs) &&
           portsOf(entry.getEventOutputsCount(), [&](std::size_t i) { return entry.getEventOutputsItem(i); },
                   program.eventOutputs);
}

/// The top of object's owner chain when it is a project document.
core::KestrelDocument* documentOf(orrery::core::ModelObject& object)
{
    orrery::core::ModelObject* top = &object;
    while (orrery::core::ModelObject* owner = top->getOwner()) {
        top = owner;
    }
    return dynamic_cast<core::KestrelDocument*>(top);
}

/// Why the ports of one list of the component do not fit the processor's; empty when they do. Each port may
/// stand in one list of its side only.
String checkPorts(const char* list, const std::vector<std::int32_t>& ports, const std::vector<std::int32_t>& kinds,
                  std::vector<bool>& taken, bool audio, const std::vector<std::int32_t>& channels,
                  const std::vector<bool>& doublePrecision, const std::vector<std::int32_t>& eventSizes)
{
    const auto refuse = [list](std::size_t k, const char* why) {
        return text(std::string("The component's ") + list + " " + std::to_string(k) + " " + why);
    };
    // The loop indexes these lists by the port's position, so their lengths must match first.
    // Three audio ports with two channel counts are refused here instead of being read past the
    // end. Only the lists for the given side of the audio flag are checked, because callers pass
    // empty ones for the other.
    if ((audio && (channels.size() != ports.size() || doublePrecision.size() != ports.size())) ||
        (!audio && eventSizes.size() != ports.size())) {
        return text(std::string("The component's ") + list + " are described inconsistently");
    }
    for (std::size_t k = 0; k < ports.size(); ++k) {
        const std::int32_t index = ports[k];
        if (index < 0 || static_cast<std::size_t>(index) >= kinds.size()) {
            return refuse(k, "names a port the atom does not have");
        }
        // The flags are shared by the audio and event lists of one side. If the audio inputs name
        // port 0 and the event inputs name it too, the second is refused.
        if (taken[static_cast<std::size_t>(index)]) {
            return refuse(k, "names a port named before");
        }
        taken[static_cast<std::size_t>(index)] = true;
        const std::int32_t code = kinds[static_cast<std::size_t>(index)];
        const engine::PortKind kind = engine::portKindOfCode(code);
        if (audio) {
            // Precision is part of the match: a double-precision port of the component needs an
            // AUDIO64 port of the atom and a single-precision one needs AUDIO, each with exactly
            // the same channel count.
            const engine::PortKind wanted = doublePrecision[k] ? engine::PortKind::AUDIO64 : engine::PortKind::AUDIO;
            if (kind != wanted || static_cast<std::int32_t>(engine::channelCountOfCode(code)) != channels[k]) {
                return refuse(k, "does not match the atom's audio port");
            }
            continue;
        }
        if (kind != engine::PortKind::EVENT && kind != engine::PortKind::DISCRETE_PARAMETER) {
            return refuse(k, "is not an event port of the atom");
        }
        // The buffer is made only to learn the element size for this port code and is freed at the
        // end of the pass. Smaller events are accepted: with an element size of 8, a declared size
        // of 4 passes and 12 is refused.
        const std::unique_ptr<engine::EventBufferBase> buffer = engine::createEventBuffer(code, 1);
        if (buffer == nullptr || eventSizes[k] < 0 || eventSizes[k] > buffer->getElementSize()) {
            return refuse(k, "has events larger than the atom's port carries");
        }
    }
    return String();
}

} // namespace

QuenchAtom::QuenchAtom(orrery::core::ClassDefinition& classDefinition) : QuenchAtomBase(classDefinition) {}

QuenchAtom::~QuenchAtom() = default;

// Affects later requests only; components already posted stay with the node.
void QuenchAtom::useJit(quench::Jit* jit) noexcept
{
    injectedJit = jit;
}

std::int32_t QuenchAtom::getCompileCount() noexcept
{
    // Relaxed order is enough because the counter stands alone: no other data is published through
    // it.
    return compileCount.load(std::memory_order_relaxed);
}

void QuenchAtom::setReadyForEngine(bool value)
{
    QuenchAtomBase::setReadyForEngine(value);
    if (!value || getNode() == nullptr) {
        return;
    }
    // One edit, one report: the settings' own compile request stays quiet, the one after it speaks for both.
    mQuiet = true;
    try {
        // With mQuiet set, the request made in here stores its failure in mQuietFailure instead of
        // reporting it; the call at the end of this method picks it up.
        sendSettingsToNode();
    } catch (...) {
        // Left set, the flag would make every later request store its failure and report nothing.
        mQuiet = false;
        mQuietFailure = String();
        throw;
    }
    mQuiet = false;
    sendExtraSettingsToNode();
}

void QuenchAtom::sendExtraSettingsToNode()
{
    const Compile compile = compileNow();
    const String reason = deliverCompiledComponent(compile);
    if (mQuiet) {
        // The reason of a pending compile is dropped because completeCompile reports that one
        // itself.
        mQuietFailure = compile.pending ? String() : reason;
        return;
    }
    // The quiet request's text wins because it is the more exact one: if that request failed with
    // the compiler's message and this one gets only the general failure, the front end is told the
    // compiler's message. It is then cleared so that it cannot be attached to a later request.
    const String told = mQuietFailure.isEmpty() ? reason : mQuietFailure;
    mQuietFailure = String();
    // A running compile, this one's or an earlier request's, is reported by its completion job.
    if (!compile.pending && mPendingJobs == 0 && !reason.isEmpty()) {
        reportFinished(false, told);
    }
}

core::EngineObjectNode* QuenchAtom::instantiateNode()
{
    return new QuenchAtomNode(this);
}

void QuenchAtom::handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // Both messages carry exactly one value, so the count is checked once, before either branch
    // reads argument 0.
    if (arguments == nullptr || arguments->getCount() != 1) {
        return;
    }
    if (messageId == QuenchAtomNode::ENGINE_READY_MESSAGE) {
        setIsEngineReadyAndReport(arguments->getBool(0));
    } else if (messageId == QuenchAtomNode::BAD_RESULT_MESSAGE && !mBadResultReported) {
        // Kept in the atom, so the line is written once per atom even if its node is replaced; the
        // node's own counter starts again with each new node.
        mBadResultReported = true;
        errorLine(String("A Quench component returned ") + String::valueOf(arguments->getInt32(0)) +
                  String(" from its process entry, which returns 0, 1 or 2; the result is ignored"));
    }
}

const engine::ProcessorCreatorSingletonBase* QuenchAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<QuenchAtomProcessor>::instance();
}

core::ProcessorList* QuenchAtom::createProcessors(const core::ProcessorDescription& description)
{
    core::ProcessorList* processors = QuenchAtomBase::createProcessors(description);
    // makeInstances builds lists of this length, and the node refuses a list whose length differs
    // from its processor count. A null list counts as 0.
    mProcessorCount = processors != nullptr ? processors->size() : 0;
    return processors;
}

QuenchAtom::Compile QuenchAtom::compileNow()
{
    Compile compile;
    // The answer then holds no component, no task and no failure, which deliverCompiledComponent
    // takes as nothing to do, so nothing is posted or reported.
    if (!getReadyForEngine()) {
        return compile;
    }
    std::vector<std::uint8_t> bytes;
    compile.failure = readEntryBytes(getCompilerCacheEntryPath(), bytes);
    SmartPtr<orrery::core::ModelObject> object;
    if (compile.failure.isEmpty()) {
        object = parseEntry(bytes, compile.failure);
    }
    quench::JitProgram program;
    // Each stage runs only while the failure is still empty, so the first thing that went wrong is
    // the one kept.
    if (compile.failure.isEmpty()) {
        auto* entry = dynamic_cast<quench_cache::QuenchCompilerCacheEntry*>(object.get());
        if (entry == nullptr) {
            compile.failure = String("The compiler-cache entry file holds a ") +
                              object->getClassDefinition()->getQualifiedName() + String(", not an entry");
        } else if (!programOf(*entry, program)) {
            compile.failure = String("Malformed compiler-cache entry: a port list holds another object");
        }
    }
    if (!compile.failure.isEmpty()) {
        errorLine(compile.failure);
        return compile;
    }
    quench::Jit::Lookup lookup;
    try {
        lookup = theJit().getOrCompile(program);
    } catch (const std::exception& error) {
        compile.failure = String("Cannot start the Quench JIT: ") + String(error.what());
        errorLine(compile.failure);
        return compile;
    }
    compile.component = lookup.component;
    compile.task = lookup.task;
    if (compile.component != nullptr) {
        return compile;
    }
    // Neither a component nor a task means that the JIT already holds a failure for this program.
    // There is no error text to fetch, so a general one is used.
    if (compile.task == nullptr) {
        compile.failure = String("Failed to compile quench atom!");
        errorLine(compile.failure);
        return compile;
    }
    const quench::JitTask::State state = compile.task->getState();
    // The task ended between the lookup and this test. It is not counted or announced, and no job
    // is queued; deliverCompiledComponent takes the result from the task.
    if (state == quench::JitTask::COMPILED || state == quench::JitTask::FAILED) {
        return compile;
    }
    compile.pending = true;
    compileCount.fetch_add(1, std::memory_order_relaxed);
    if (core::KestrelDocument* document = documentOf(*this)) {
        publishCompileCount();
        // Out before the document thread blocks in the wait, so the front end can show the compile.
        if (orrery::client::Client* client = orrery::client::Client::getClientOfObject(*document)) {
            startedCompilingOnEngine();
            client->flushChanges(nullptr);
        }
    }
    ++mPendingJobs;
    // The job holds a reference to the atom and a copy of the Compile, so the atom and the task
    // both live until the end of the action, even if the atom is removed from the document before
    // then.
    auto job = [atom = SmartPtr<QuenchAtom>(this), compile] { atom->completeCompile(compile); };
    if (orrery::core::ObjectManager* manager = orrery::core::ObjectManager::getObjectManager(this)) {
        manager->runAtEndOfCurrentAction(std::move(job));
    } else {
        // Without an object manager there is no end of action to wait for, so the wait, the
        // delivery and the report all happen here. The returned value still has pending set, which
        // keeps the caller from reporting the same end again.
        job();
    }
    return compile;
}

String QuenchAtom::deliverCompiledComponent(const Compile& compile)
{
    // Returns without waiting for the task: with no node there is nowhere to post a component.
    if (getNode() == nullptr) {
        return compile.failure;
    }
    if (compile.component == nullptr && compile.task == nullptr && compile.failure.isEmpty()) {
        return String();
    }
    SmartPtr<quench::ComponentInterface> component = compile.component;
    String reason = compile.failure;
    if (component == nullptr && compile.task != nullptr) {
        if (compile.task->wait() == quench::JitTask::COMPILED && compile.task->getComponent() != nullptr) {
            component = compile.task->getComponent();
        } else {
            reason = text(compile.task->getErrorText());
            errorLine(String("Failed to compile quench atom: ") + reason);
            // An empty reason means success to the callers: completeCompile would report true. A
            // task that failed without a text therefore gets one here.
            if (reason.isEmpty()) {
                reason = String("Failed to compile quench atom");
            }
        }
    }
    if (component != nullptr) {
        reason = post(component);
        if (reason.isEmpty()) {
            // Set only after a successful post, so it names the last component that passed the
            // checks and can be used again after a failure.
            mPosted = component;
            return reason;
        }
    }
    // The request may have replaced the processors (sendSettingsToNode): they play the last component again.
    if (mPosted != nullptr && mPosted != component) {
        // The outcome is ignored, since the caller needs the reason for the new request. A
        // component that was itself just refused is not tried twice.
        post(mPosted);
    }
    return reason;
}

// Every post makes new instances, even for a component posted before. The message carries the list
// to the node; if the node never takes it, the destructor of the arguments gives up the reference.
String QuenchAtom::post(const SmartPtr<quench::ComponentInterface>& component)
{
    const String misfit = checkFit(*component);
    if (!misfit.isEmpty()) {
        errorLine(misfit);
        return misfit;
    }
    try {
        SmartPtr<QuenchInstanceList> instances = makeInstances(*component);
        sendMessageToNode(getNode(), QuenchAtomNode::INSTALL_MESSAGE, new QuenchInstancesArguments(instances));
    } catch (const std::bad_alloc&) {
        const String reason("Not enough memory for the Quench component's instances");
        errorLine(reason);
        return reason;
    }
    return String();
}

// Called from the node's refresh, so the instances go in directly and no message is sent. It never
// waits: a compile still running leaves the processors as they are until completeCompile posts.
void QuenchAtom::installAtRefresh(QuenchAtomNode& node)
{
    const Compile compile = compileNow();
    // A running compile is delivered by its completion job.
    if (compile.component == nullptr) {
        if (!compile.failure.isEmpty()) {
            reportFinished(false, compile.failure);
        }
        return;
    }
    String reason = checkFit(*compile.component);
    if (reason.isEmpty()) {
        try {
            SmartPtr<QuenchInstanceList> instances = makeInstances(*compile.component);
            // False means that the node's processor count differs from the list's length; nothing
            // has been swapped then, and mPosted keeps its old value.
            if (node.installNow(*instances)) {
                mPosted = compile.component;
                // Can report false even after a successful install: with no processors the empty
                // list matches, but the node then has no component.
                setIsEngineReadyAndReport(node.hasComponent());
                return;
            }
            reason = String("The atom's processors changed while its instances were made");
        } catch (const std::bad_alloc&) {
            reason = String("Not enough memory for the Quench component's instances");
        }
    }
    errorLine(reason);
    reportFinished(false, reason);
}

String QuenchAtom::checkFit(const quench::ComponentInterface& component)
{
    const quench::ComponentInterface::Descriptor& descriptor = component.getDescriptor();
    const engine::Engine* engine = engine::Engine::getCurrent();
    if (engine == nullptr) {
        return String("Illegal state: no engine runs to check the quench component interface against");
    }
    const std::unique_ptr<core::ProcessorDescription> description(makeProcessorDescription());
    // The mask keeps the shift between 0 and 31, within what a 64-bit shift allows.
    const std::uint32_t shift = static_cast<std::uint32_t>(description->oversampling) & 31u;
    const double rate = engine->getContext().sampleRate;
    // A rate that is NaN, not positive or 1e9 and above becomes 0. The upper bound also keeps the
    // shift below from overflowing: 1e9 shifted by 31 is about 2.1e18, and a long long holds about
    // 9.2e18.
    const long long rounded = rate > 0.0 && rate < 1.0e9 ? std::llround(rate) : 0;
    const std::int32_t block = engine->getInternalBlockSize();
    // The component must be compiled for the oversampled values. At 48000 Hz, a block of 64 and an
    // oversampling of 2, it has to declare 192000 and 256.
    if (static_cast<long long>(descriptor.sampleRate) != (rounded << shift) ||
        static_cast<long long>(descriptor.blockSize) != (static_cast<long long>(block) << shift)) {
        return String("Illegal state: Got invalid quench component interface ") +
               String::valueOf(descriptor.sampleRate) + String(" vs ") + text(std::to_string(rounded)) +
               String("; ") + String::valueOf(descriptor.blockSize) + String(" vs ") + String::valueOf(block);
    }
    if (descriptor.process == nullptr) {
        return String("The quench component has no process entry");
    }
    // Exactly 64 on each side is still accepted; 65 is refused.
    if (descriptor.audioInputPorts.size() > MAX_AUDIO_PORTS || descriptor.audioOutputPorts.size() > MAX_AUDIO_PORTS) {
        return String("The quench component has more than 64 audio inputs or outputs");
    }
    const std::vector<std::int32_t> inports(description->inportKinds.data(),
                                            description->inportKinds.data() + description->inportKinds.size());
    const std::vector<std::int32_t> outports(description->outportKinds.data(),
                                             description->outportKinds.data() + description->outportKinds.size());
    // One set of flags per side, passed to both the audio and the event check of that side. Inputs
    // and outputs are numbered apart, so input 0 and output 0 may both be used.
    std::vector<bool> inputsTaken(inports.size(), false);
    std::vector<bool> outputsTaken(outports.size(), false);
    const std::vector<std::int32_t> none;
    const std::vector<bool> noFlags;
    String reason = checkPorts("audio inputs", descriptor.audioInputPorts, inports, inputsTaken, true,
                               descriptor.audioInputChannels, descriptor.audioInputDoublePrecision, none);
    if (reason.isEmpty()) {
        reason = checkPorts("audio outputs", descriptor.audioOutputPorts, outports, outputsTaken, true,
                            descriptor.audioOutputChannels, descriptor.audioOutputDoublePrecision, none);
    }
    if (reason.isEmpty()) {
        reason = checkPorts("event inputs", descriptor.eventInputPorts, inports, inputsTaken, false, none, noFlags,
                            descriptor.eventInputSizes);
    }
    if (reason.isEmpty()) {
        reason = checkPorts("event outputs", descriptor.eventOutputPorts, outports, outputsTaken, false, none,
                            noFlags, descriptor.eventOutputSizes);
    }
    return reason;
}

SmartPtr<QuenchInstanceList> QuenchAtom::makeInstances(const quench::ComponentInterface& component) const
{
    SmartPtr<QuenchInstanceList> list(new QuenchInstanceList());
    list->hasMonoState = component.getDescriptor().monoSize != 0;
    list->instances.reserve(mProcessorCount);
    for (std::size_t voice = 0; voice < mProcessorCount; ++voice) {
        // The first instance must exist before the others, which are made from it. For three
        // processors that is one createInstance and two createVoice calls; for none, the list
        // stays empty and front() is never reached.
        list->instances.push_back(voice == 0 ? quench::ComponentInterface::createInstance(component)
                                             : quench::ComponentInterface::createVoice(*list->instances.front()));
    }
    return list;
}

// Runs once for each pending compile. When sendExtraSettingsToNode started it, that call has
// already waited and delivered, so this posts a second set of instances; when installAtRefresh
// started it, this is the first delivery. The counts drop only after the delivery, so the compile
// shows as running during the wait.
void QuenchAtom::completeCompile(const Compile& compile)
{
    const String reason = deliverCompiledComponent(compile);
    --mPendingJobs;
    compileCount.fetch_sub(1, std::memory_order_relaxed);
    if (documentOf(*this) != nullptr) {
        publishCompileCount();
    }
    reportFinished(reason.isEmpty(), reason);
}

void QuenchAtom::reportFinished(bool result, const String& reason)
{
    core::KestrelDocument* document = documentOf(*this);
    if (document != nullptr && orrery::client::Client::getClientOfObject(*document) != nullptr) {
        finishedCompilingOnEngine(result, reason);
    }
}

void QuenchAtom::publishCompileCount()
{
    core::KestrelDocument* document = documentOf(*this);
    auto* helper = document != nullptr ? dynamic_cast<core::EngineSharedMemoryHelper*>(document->getEngineSharedMemoryHelper())
                                       : nullptr;
    // Without a slot or a shared-memory client there is nowhere to write, and the count is simply
    // not shown; compiling goes on as usual.
    if (helper == nullptr || helper->getSharedMemoryId() == core::EngineSharedMemoryHelper::NO_SLOT ||
        core::getSharedMemoryClient() == nullptr) {
        return;
    }
    if (auto* block = static_cast<unsigned char*>(helper->resolveSlotAddress())) {
        // The value is the process-wide count, so it can be 2 while this project has one compile
        // running. memcpy writes it through the byte pointer without relying on the block's type
        // or alignment.
        const std::int32_t count = getCompileCount();
        std::memcpy(block + COMPILE_COUNT_OFFSET, &count, sizeof count);
    }
}

} // namespace kst::common_atoms
