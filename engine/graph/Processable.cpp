/*
 * Keeps each processable's chosen process function cached and passes changes up the chain of
 * owners. Every path to a new choice ends in chooseAndCache, but only updateProcessFunc tells the
 * owner. The other virtual methods do nothing by default.
 */
#include "engine/graph/Processable.h"

namespace engine {

// A null function makes the adjustment meaningless, so it is compared only for functions that are
// not null; the targets must match in either case.
bool operator==(const ProcessableAndProcessFunc& a, const ProcessableAndProcessFunc& b) noexcept
{
    const MemberFunctionWords wordsA = a.words();
    const MemberFunctionWords wordsB = b.words();
    return a.target == b.target && wordsA.function == wordsB.function &&
           (wordsA.function == 0 || wordsA.adjustment == wordsB.adjustment);
}

Outport* Processable::getOutport(std::uint32_t)
{
    return nullptr;
}

void Processable::connectInport(std::uint32_t, const Outport*) {}

void Processable::refresh() {}

void Processable::handleMessage(std::uint32_t, Arguments*) {}

void Processable::setOwner(Processable* owner)
{
    mOwner.store(owner, std::memory_order_release);   // pairs with getOwner's load
    chooseAndCache();
}

void Processable::onProcessFuncChanged(const ProcessableAndProcessFunc&) {}

void Processable::start() {}

void Processable::stop() {}

void Processable::startVoice(std::uint32_t) {}

void Processable::stopVoice(std::uint32_t) {}

void Processable::updateProcessFunc(Processable*)
{
    // A copy, not a reference, because chooseAndCache overwrites the member that it is compared
    // with.
    const ProcessableAndProcessFunc previous = mProcessFunc;
    chooseAndCache();
    Processable* const owner = getOwner();
    if (owner != nullptr && !(mProcessFunc == previous)) {
        owner->updateProcessFunc(this);
    }
}

ProcessableAndProcessFunc Processable::chooseProcessFunc(ProcessableOptions*)
{
    return {};
}

void Processable::refreshProcessFunc()
{
    chooseAndCache();
}

void Processable::chooseAndCache()
{
    ProcessableOptions options;
    const ProcessableAndProcessFunc candidate = mDisabled ? ProcessableAndProcessFunc() : chooseProcessFunc(&options);
    if (candidate == mProcessFunc) {
        return;
    }
    // Stored before the hook runs, so getProcessFunc already returns the new pair inside it.
    mProcessFunc = candidate;
    onProcessFuncChanged(candidate);
}

} // namespace engine
