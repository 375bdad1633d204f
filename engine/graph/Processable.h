// engine/graph/Processable.h — everything that runs on the audio thread: engine nodes, processors and outport
// converters. The audio thread never asks a processable what to do. Whenever its settings or connections change,
// a processable chooses the member function that fits its state (its process function) and caches that choice
// as a {target, function} pair; its owner embeds the pair in its own choice, and a change travels upward only
// as far as an owner whose own choice changes. Per block the audio thread calls cached pairs and nothing else.
// Choosing, caching and connecting run on the audio thread between chunks, or before the processable is
// handed to it; a processable is never run by two threads at once.
#pragma once

#include "engine/graph/AlignedClass.h"
#include "engine/graph/Context.h"

#include "base/core/Object.h"

#include <atomic>
#include <bit>
#include <cstdint>

namespace engine {

class Arguments;
class Outport;
class Processable;

/// A process function: a member function of a processable that renders one block for the given context.
using ProcessFunc = void (Processable::*)(const Context* context);

/// The two words of a member-function pointer on this platform: the function address (or the virtual-table
/// slot, odd) and the adjustment added to the object pointer.
struct MemberFunctionWords {
    std::uintptr_t function;
    std::intptr_t adjustment;
};
static_assert(sizeof(ProcessFunc) == sizeof(MemberFunctionWords), "two-word member-function pointers");

/// A cached choice: the processable whose member function runs (not necessarily the one that chose it) and
/// that function. A null function means nothing to run; every caller skips it.
struct ProcessableAndProcessFunc {
    ProcessableAndProcessFunc() noexcept = default;
    ProcessableAndProcessFunc(Processable* target, ProcessFunc function) noexcept
        : target(target), function(function)
    {
    }
    /// The choice of one of P's own member functions.
    template <typename P>
    static ProcessableAndProcessFunc of(P* target, void (P::*function)(const Context*)) noexcept
    {
        return {target, static_cast<ProcessFunc>(function)};
    }

    bool isNull() const noexcept { return words().function == 0; }
    MemberFunctionWords words() const noexcept { return std::bit_cast<MemberFunctionWords>(function); }

    /// Runs the function; it must not be null.
    void operator()(const Context* context) const { (target->*function)(context); }

    /// Equal when the targets and the function words are, and, unless the function is null, the adjustments.
    friend bool operator==(const ProcessableAndProcessFunc& a, const ProcessableAndProcessFunc& b) noexcept;

    Processable* target = nullptr;
    ProcessFunc function = nullptr;
};

/// Options for chooseProcessFunc; no processable reads any yet.
struct ProcessableOptions {
};

class Processable : public AlignedClass<64>, private base::core::NonCopyable, private base::core::NonMovable {
public:
    virtual ~Processable() = default;

    /// Null for an index it does not have.
    virtual Outport* getOutport(std::uint32_t index);
    virtual void connectInport(std::uint32_t index, const Outport* outport);
    /// Re-reads settings from the document model.
    virtual void refresh();
    /// A message from the document side; the arguments stay owned by the caller.
    virtual void handleMessage(std::uint32_t messageId, Arguments* arguments);
    /// Stores the owner that embeds this processable, then chooses and caches.
    virtual void setOwner(Processable* owner);
    /// Called after the cached choice changed.
    virtual void onProcessFuncChanged(const ProcessableAndProcessFunc& chosen);
    virtual void start();
    virtual void stop();
    virtual void startVoice(std::uint32_t voice);
    virtual void stopVoice(std::uint32_t voice);
    /// Chooses and caches again, and when the cached choice changed tells the owner, with this as the child.
    virtual void updateProcessFunc(Processable* child);
    /// The choice for the current state; the base chooses nothing.
    virtual ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options);

    /// Chooses and caches again without involving the owner.
    void refreshProcessFunc();

    /// The only state the audio thread reads to run this processable.
    const ProcessableAndProcessFunc& getProcessFunc() const noexcept { return mProcessFunc; }
    /// Runs the chosen process function, when there is one.
    void runIfChosen(const Context* context) const
    {
        if (!mProcessFunc.isNull()) {
            mProcessFunc(context);
        }
    }
    /// Any thread: the document thread asks whether a node it is about to hold has an owner already, while the
    /// audio thread applies the list edits that set owners. The load pairs with setOwner's store.
    Processable* getOwner() const noexcept { return mOwner.load(std::memory_order_acquire); }
    bool isDisabled() const noexcept { return mDisabled; }
    /// While disabled the choice is always null; takes effect at the next choosing.
    void setDisabled(bool disabled) noexcept { mDisabled = disabled; }
    bool isStarted() const noexcept { return mStarted; }

protected:
    Processable() noexcept = default;

    void setStarted(bool started) noexcept { mStarted = started; }

private:
    /// Caches the candidate and reports the change unless it equals the cached choice.
    void chooseAndCache();

    ProcessableAndProcessFunc mProcessFunc;
    std::atomic<Processable*> mOwner{nullptr};
    bool mDisabled = false;
    bool mStarted = false;
};

} // namespace engine
