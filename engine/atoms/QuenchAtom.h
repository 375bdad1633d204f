// engine/atoms/QuenchAtom.h — the record of the atom that runs a compiled Quench program. Once the front end says
// the compiler-cache entry it names is complete ("ready_for_engine"), the record reads the entry, has the
// process's JIT pool compile it (made on first use), and, when a compile is still running, tells the front end
// ("started_compiling_on_engine", flushed at once) before the document thread waits for it; the end of the
// action reports "finished_compiling_on_engine". Every request that ends without a new component reports
// (false, reason). A compiled component is checked against the engine's rate and block size and against the
// atom's ports, then the instances, one per voice processor, are made here and posted to the node.
//
// The entry file is outside input: it is read only as a regular file of the engine's user that no one else may
// write, and everything it declares is checked before the audio thread sees it. The count of compiles in
// progress stands at byte 48 of the project's engine status block in the front end's shared memory.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/QuenchAtomBase.h"

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstddef>
#include <cstdint>

namespace quench {
class ComponentInterface;
class Jit;
class JitTask;
} // namespace quench

namespace kst::common_atoms {

class QuenchAtomNode;
class QuenchInstanceList;

class QuenchAtom final : public QuenchAtomBase {
public:
    /// What a compile request answers: the compiled component, or the task still to be waited for, or neither
    /// with the reason.
    struct Compile {
        base::core::SmartPtr<quench::ComponentInterface> component;
        base::core::SmartPtr<quench::JitTask> task;
        /// Why the request ends without a component; empty when it has one or a task.
        base::core::String failure;
        /// Set when the request found the compile running: the completion job reports the end.
        bool pending = false;
    };

    /// The byte offset of the compile count in the engine status block.
    static constexpr std::size_t COMPILE_COUNT_OFFSET = 48;
    /// Audio inputs and outputs a component may have: the constant masks hold 64 bits.
    static constexpr std::size_t MAX_AUDIO_PORTS = 64;

    // Out of line: the compiled component is only declared here.
    explicit QuenchAtom(orrery::core::ClassDefinition& classDefinition);
    ~QuenchAtom() override;

    /// Stores the value; true with a node resends the settings (which compile and deliver), then compiles and
    /// delivers once more.
    void setReadyForEngine(bool value) override;
    /// compileNow, then deliverCompiledComponent.
    void sendExtraSettingsToNode() override;
    core::EngineObjectNode* instantiateNode() override;
    /// 1 (one bool) sets "is_engine_ready" for the front end; 2 (one int32) reports a process result outside
    /// the contract; other ids are ignored.
    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The base's processors; their count is the length of every instance list sent after.
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;

    /// Reads the entry and asks the JIT; nothing while "ready_for_engine" is false. A compile still running
    /// is counted and announced, and its completion job posted to the end of the action.
    Compile compileNow();
    /// Waits for a task that is still running, then checks the component and posts its instances to the node;
    /// a failure is written to the error stream, and the component posted last is posted again, so that the
    /// processors made for the request keep playing it. Without a node, nothing. The reason when no new
    /// component is posted, else empty.
    base::core::String deliverCompiledComponent(const Compile& compile);
    /// At the node's creation: a component compiled already goes straight into the node's processors.
    void installAtRefresh(QuenchAtomNode& node);

    /// Why the component cannot run in this atom's processors at the engine's rate and block size; empty when
    /// it can.
    base::core::String checkFit(const quench::ComponentInterface& component);

    /// The JIT the atoms ask from now on, not owned; null goes back to the process's own, made on first use.
    static void useJit(quench::Jit* jit) noexcept;
    /// Compiles in progress, process-wide.
    static std::int32_t getCompileCount() noexcept;

private:
    /// The component's instances to the node; the reason when it does not fit or there is no memory for them.
    base::core::String post(const base::core::SmartPtr<quench::ComponentInterface>& component);
    /// One instance per voice processor, sharing the first one's mono state. Throws std::bad_alloc.
    base::core::SmartPtr<QuenchInstanceList> makeInstances(const quench::ComponentInterface& component) const;
    /// The request that started a compile ends: deliver, count down, report.
    void completeCompile(const Compile& compile);
    /// "finished_compiling_on_engine" for the front end, when the document has a session.
    void reportFinished(bool result, const base::core::String& reason);
    void publishCompileCount();

    /// The component posted last, which a failed request posts again.
    base::core::SmartPtr<quench::ComponentInterface> mPosted;
    std::size_t mProcessorCount = 0;
    /// Completion jobs posted and not yet run: each reports its request's end, and the requests meanwhile.
    std::int32_t mPendingJobs = 0;
    /// While the settings are resent for "ready_for_engine": the request after them reports.
    bool mQuiet = false;
    /// Why the quiet request's compile, ended before it looked, failed: the request after it meets only the
    /// pool's remembered failure, which carries no reason, and reports this one.
    base::core::String mQuietFailure;
    bool mBadResultReported = false;
};

} // namespace kst::common_atoms
