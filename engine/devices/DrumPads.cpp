#include "engine/devices/DrumPads.h"

#include "engine/devices/NestedDeviceChainNode.h"
#include "engine/devices/ParallelChainPass.h"

#include "engine/model/core/DrumChoke.h"
#include "engine/model/core/EngineObject.h"
#include "engine/model/core/NodeMessage.h"

#include "engine/node/NodeMessageArguments.h"
#include "engine/node/RootGenericModuleNode.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/processors/NoteMergeProcessor.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>

namespace kst::core {

namespace {

struct FreeWords {
    void operator()(std::uint16_t* words) const noexcept { std::free(words); }
};
struct PackedChokes {
    std::unique_ptr<std::uint16_t, FreeWords> words;
    std::size_t count = 0;
};

/// The packed list of the chokes of pads, in a block from malloc (null for none). Throws std::bad_alloc.
PackedChokes packChokes(const DrumPads& pads)
{
    PackedChokes packed;
    const std::size_t count = pads.getChokesCount();
    if (count == 0) {
        return packed;
    }
    packed.words.reset(static_cast<std::uint16_t*>(std::malloc(count * sizeof(std::uint16_t))));
    if (packed.words == nullptr) {
        throw std::bad_alloc();
    }
    std::uint16_t* words = packed.words.get();
    for (std::size_t index = 0; index < count; ++index) {
        if (const auto* choke = dynamic_cast<const DrumChoke*>(pads.getChokesItem(index))) {
            words[packed.count++] = packedChoke(choke->getSrcKey(), choke->getDstKey());
        }
    }
    // Source key first: the low byte, then the high one.
    const auto byKeys = [](std::uint16_t left, std::uint16_t right) {
        const auto key = [](std::uint16_t word) { return ((word & 0xFFu) << 8) | (word >> 8); };
        return key(left) < key(right);
    };
    std::sort(words, words + packed.count, byKeys);
    return packed;
}

/// The two words of a set of pads (or keys), low ones first.
using PadWords = std::array<std::uint64_t, DrumPadsNode::MAX_PADS / 64>;
static_assert(DrumPadsNode::KEYS == DrumPadsNode::MAX_PADS);

PadWords wordsOf(const std::bitset<DrumPadsNode::MAX_PADS>& pads) noexcept
{
    const std::bitset<DrumPadsNode::MAX_PADS> low(~std::uint64_t{0});
    return {(pads & low).to_ullong(), (pads >> 64).to_ullong()};
}

std::bitset<DrumPadsNode::MAX_PADS> bitsOf(const PadWords& words) noexcept
{
    return std::bitset<DrumPadsNode::MAX_PADS>(words[1]) << 64 | std::bitset<DrumPadsNode::MAX_PADS>(words[0]);
}

// Index checked by the caller: the block's loops test and set bits for every note.
bool hasBit(const PadWords& words, std::size_t index) noexcept
{
    return ((words[index / 64] >> (index % 64)) & 1u) != 0;
}

void setBit(PadWords& words, std::size_t index) noexcept
{
    words[index / 64] |= std::uint64_t{1} << (index % 64);
}

/// visit(index) for every pad of words, in pad order.
template <typename Visit>
void forEachPadOf(PadWords words, Visit visit)
{
    for (std::size_t word = 0; word < words.size(); ++word) {
        for (std::uint64_t bits = words[word]; bits != 0; bits &= bits - 1) {
            visit(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
        }
    }
}

} // namespace

/// Adds pads' audio into the silent output in pad order. The first pad waits for the second, so that two pads,
/// the common case, are added into the output in one pass; a pad alone is added into it as any other.
class DrumPadsNode::PadSum {
public:
    PadSum(engine::AudioBuffer& output, std::uint32_t frames) noexcept : mOutput(output), mFrames(frames) {}

    void add(NestedDeviceChainNode& pad) noexcept
    {
        const engine::AudioBuffer* audio = audioBufferOf(pad.getOutport(NestedDeviceChainNode::AUDIO_PORT));
        if (audio == nullptr || audio->getChannelCount() != mOutput.getChannelCount()) {
            return;
        }
        if (mWaiting == nullptr) {
            mWaiting = audio;
            return;
        }
        if (mWaiting != &mOutput) {
            mOutput.addTo(*mWaiting, *audio, mFrames);
            mWaiting = &mOutput;
            return;
        }
        mOutput.add(*audio, mFrames);
    }
    void finish() noexcept
    {
        if (mWaiting != nullptr && mWaiting != &mOutput) {
            mOutput.add(*mWaiting, mFrames);
        }
    }

private:
    engine::AudioBuffer& mOutput;
    const std::uint32_t mFrames;
    const engine::AudioBuffer* mWaiting = nullptr;
};

/// The pool pass, and what its pads cost: waking workers takes microseconds, which pads that together cost less
/// lose rather than gain, so such pads run on the audio thread alone. A pass with more pads than the last one (the
/// new ones' cost unknown) goes to the pool. A pooled pass times each pad; pads on the audio thread are timed
/// every TIMED_INLINE_RUNS-th pass, as two clock reads would weigh on pads that cheap.
struct DrumPadsNode::Pass : ParallelChainPass<DrumPadsNode, &DrumPadsNode::processPadFromThread> {
    using ParallelChainPass::ParallelChainPass;

    /// Below this the pads of a pass stay on the audio thread; half of it brings pooled pads back to it, so that
    /// a cost near the limit does not switch every block.
    static constexpr std::int64_t INLINE_NANOSECONDS = 16000;
    static constexpr std::uint32_t TIMED_INLINE_RUNS = 8;

    bool runsInline(std::uint32_t count) const noexcept
    {
        if (count > mLastCount) {
            return false;
        }
        const std::int64_t limit = mLastInline ? INLINE_NANOSECONDS : INLINE_NANOSECONDS / 2;
        return mNanosecondsPerPad * static_cast<std::int64_t>(count) < limit;
    }
    /// Whether this inline run is timed.
    bool timesInlineRun() noexcept { return mLastInline ? ++mUntimedInlineRuns % TIMED_INLINE_RUNS == 0 : true; }
    void ranInline(std::uint32_t count, std::int64_t nanoseconds, bool timed) noexcept
    {
        if (timed) {
            mNanosecondsPerPad = nanoseconds / static_cast<std::int64_t>(count);
        }
        mLastCount = count;
        mLastInline = true;
    }
    void ranPooled(std::uint32_t count) noexcept
    {
        // The pads' sums came before the semaphore that ended the pass.
        mNanosecondsPerPad = pooledNanoseconds.load(std::memory_order_relaxed) / static_cast<std::int64_t>(count);
        mLastCount = count;
        mLastInline = false;
        mUntimedInlineRuns = 0;
    }

    /// The pooled pads' run times, summed by the threads that ran them.
    std::atomic<std::int64_t> pooledNanoseconds{0};

private:
    std::uint32_t mLastCount = 0;
    std::int64_t mNanosecondsPerPad = 0;
    std::uint32_t mUntimedInlineRuns = 0;
    bool mLastInline = false;
};

namespace {

std::int64_t nanosecondsSince(std::chrono::steady_clock::time_point begin) noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count();
}

using NoteMerger = engine::NoteMergeProcessor<engine::NoteEvent>;

/// The merge of the container's notes (inport 0) with the preview notes (inport 1). Throws std::bad_alloc.
std::unique_ptr<NoteMerger> newNoteMerger()
{
    const engine::ProcessorPortLayout layout{
        0, {engine::NOTE_PORT_CODE, engine::NOTE_PORT_CODE}, {engine::NOTE_PORT_CODE}};
    return std::unique_ptr<NoteMerger>(
        static_cast<NoteMerger*>(engine::ProcessorCreatorSingleton<NoteMerger>::instance().create(layout)));
}

} // namespace

DrumPadsNode::DrumPadsNode(EngineObjectInterface* object, std::uint16_t* words, std::size_t count)
    : MultiNestedDeviceChainContainerNode(object), mNoteMerger(newNoteMerger()),
      mMergedNotes(mNoteMerger->getOutport(0)), mChokes(words), mChokeCount(words != nullptr ? count : 0)
{
    // A throw here leaves words with the caller.
    mNoteMerger->setOwner(this);
    mPass = std::make_unique<Pass>(this);
    mParallelOrder.reserve(MAX_PADS);
}

DrumPadsNode::~DrumPadsNode()
{
    mPass.reset();
    std::free(mChokes);
    mNoteMerger.reset();
    deleteHeldNode(mPreviewNotePlayerNode);
    deleteHeldNode(mNoteObserverNode);
}

void DrumPadsNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != CHOKES_MESSAGE) {
        MultiNestedDeviceChainContainerNode::handleMessage(messageId, arguments);
        return;
    }
    if (!hasFirstArgument(arguments, engine::Arguments::OWNED_BLOCK) || arguments->getCount() < 2 ||
        arguments->getTag(1) != engine::Arguments::INT32 || arguments->getInt32(1) < 0) {
        return;
    }
    auto* words = static_cast<std::uint16_t*>(arguments->exchangeOwnedBlock(0, mChokes));
    mChokes = words;
    mChokeCount = words != nullptr ? static_cast<std::size_t>(arguments->getInt32(1)) : 0;
}

std::bitset<DrumPadsNode::MAX_PADS> DrumPadsNode::getActivePads() const noexcept
{
    std::bitset<MAX_PADS> pads;
    for (std::size_t word = 0; word < MAX_PADS / 64; ++word) {
        pads |= std::bitset<MAX_PADS>(mActivePads[word].load(std::memory_order_relaxed)) << (64 * word);
    }
    return pads;
}

void DrumPadsNode::setActivePads(const std::bitset<MAX_PADS>& pads) noexcept
{
    const std::bitset<MAX_PADS> low(~std::uint64_t{0});
    for (std::size_t word = 0; word < MAX_PADS / 64; ++word) {
        mActivePads[word].store(((pads >> (64 * word)) & low).to_ullong(), std::memory_order_relaxed);
    }
}

std::array<std::uint64_t, DrumPadsNode::MAX_PADS / 64> DrumPadsNode::activeWords() const noexcept
{
    return {mActivePads[0].load(std::memory_order_relaxed), mActivePads[1].load(std::memory_order_relaxed)};
}

std::uint32_t DrumPadsNode::getPassCount() const noexcept
{
    return mPass->getGeneration();
}

std::size_t DrumPadsNode::runnablePads() const noexcept
{
    return std::min(getChainCount(), MAX_PADS);
}

void DrumPadsNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    MultiNestedDeviceChainContainerNode::connectInport(index, outport);
    if (index == NOTE_PORT) {
        outport != nullptr ? mNoteMerger->connectInport(0, outport) : mNoteMerger->disconnectInport(0);
    }
}

const engine::Outport* DrumPadsNode::getChainOutport(std::uint32_t inport) const
{
    switch (inport) {
    case AUDIO_PORT: return getAudioInput();
    case NOTE_PORT: return mMergedNotes;
    default: return nullptr;
    }
}

void DrumPadsNode::refresh()
{
    const auto* pads = getObject() != nullptr ? dynamic_cast<const DrumPads*>(&getObject()->getModelObject()) : nullptr;
    const auto replaceHeld = [this](EngineObjectNode*& held, orrery::core::ModelObject* object) {
        EngineObjectNode* node = object != nullptr ? EngineObject::initializedNodeOf(object) : nullptr;
        if (node != held) {
            deleteHeldNode(held);
            held = node;
        }
        hold(held);
    };
    replaceHeld(mNoteObserverNode, pads != nullptr ? pads->getNoteObserver() : nullptr);
    replaceHeld(mPreviewNotePlayerNode, pads != nullptr ? pads->getPreviewNotePlayer() : nullptr);

    MultiNestedDeviceChainContainerNode::refresh();

    ComponentNode* preview = mPreviewNotePlayerNode != nullptr ? mPreviewNotePlayerNode->asComponentNode() : nullptr;
    const engine::Outport* previewNotes = preview != nullptr && preview->getNumOutports() != 0 ? preview->getOutport(0)
                                                                                               : nullptr;
    previewNotes != nullptr ? mNoteMerger->connectInport(1, previewNotes) : mNoteMerger->disconnectInport(1);
    if (ComponentNode* observer = mNoteObserverNode != nullptr ? mNoteObserverNode->asComponentNode() : nullptr) {
        observer->connectInport(0, mNoteMerger->getOutport(0));
        observer->refreshProcessFunc();
    }
    if (mPreviewNotePlayerNode != nullptr) {
        mPreviewNotePlayerNode->refreshProcessFunc();
    }
    mNoteMerger->refreshProcessFunc();
    reservePadOrder();
    refreshProcessFunc();
}

void DrumPadsNode::start()
{
    MultiNestedDeviceChainContainerNode::start();
    for (EngineObjectNode* held : {mNoteObserverNode, mPreviewNotePlayerNode}) {
        if (held != nullptr) {
            held->start();
        }
    }
    mNoteMerger->start();
    const std::bitset<MAX_PADS> active = getActivePads();
    for (std::size_t index = 0; index < runnablePads(); ++index) {
        NestedDeviceChainNode* pad = getChain(index);
        if (active.test(index) && pad != nullptr) {
            pad->start();
        }
    }
}

void DrumPadsNode::stop()
{
    for (EngineObjectNode* held : {mNoteObserverNode, mPreviewNotePlayerNode}) {
        if (held != nullptr) {
            held->stop();
        }
    }
    mNoteMerger->stop();
    MultiNestedDeviceChainContainerNode::stop();
}

void DrumPadsNode::updateProcessFunc(engine::Processable* child)
{
    MultiNestedDeviceChainContainerNode::updateProcessFunc(child);
    // Only the preview player's own update, between blocks: a pad's arrives from pool workers too.
    if (child == nullptr || child != mPreviewNotePlayerNode || mPreviewNotePlayerNode->getProcessFunc().isNull()) {
        return;
    }
    if (auto* root = dynamic_cast<RootGenericModuleNode*>(getOwner())) {
        root->requestWakeUp();
    }
}

engine::ProcessableAndProcessFunc DrumPadsNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &DrumPadsNode::process);
}

void DrumPadsNode::runHelpers(const engine::Context* context) const
{
    if (mPreviewNotePlayerNode != nullptr) {
        mPreviewNotePlayerNode->runIfChosen(context);
    }
    mNoteMerger->runIfChosen(context);
    if (mNoteObserverNode != nullptr) {
        mNoteObserverNode->runIfChosen(context);
    }
}

void DrumPadsNode::chainPlayNoteChanged(const NestedDeviceChainNode&)
{
    mPadKeysChanged = true;
}

void DrumPadsNode::indexPadKeys(std::size_t pads) noexcept
{
    mFirstPadOfKey.fill(NO_PAD);
    mNextPadOfKey.fill(NO_PAD);
    // From the last pad down, so that each key's list starts at its first pad.
    for (std::size_t index = pads; index-- > 0;) {
        const NestedDeviceChainNode* pad = getChain(index);
        const std::int32_t key = pad != nullptr ? pad->getSettings().playNote : -1;
        if (key >= 0 && key < static_cast<std::int32_t>(KEYS)) {
            mNextPadOfKey[index] = mFirstPadOfKey[static_cast<std::size_t>(key)];
            mFirstPadOfKey[static_cast<std::size_t>(key)] = static_cast<std::uint8_t>(index);
        }
    }
    mPadKeysChanged = false;
}

// Inline: a pad's first note of every block passes here.
inline __attribute__((always_inline)) void DrumPadsNode::activatePad(std::size_t index,
                                                                     NestedDeviceChainNode& pad) noexcept
{
    setBit(mPadsWithNotes, index);
    // Only the audio thread writes the set outside a pass: no read-modify-write needed.
    std::atomic<std::uint64_t>& word = mActivePads[index / 64];
    word.store(word.load(std::memory_order_relaxed) | std::uint64_t{1} << (index % 64), std::memory_order_relaxed);
    if (!pad.isStarted()) {
        pad.start();
    }
}

void DrumPadsNode::clearActivePad(std::size_t index, NestedDeviceChainNode& pad) noexcept
{
    // Workers clear the bits of other pads at the same time.
    mActivePads[index / 64].fetch_and(~(std::uint64_t{1} << (index % 64)), std::memory_order_relaxed);
    pad.stop();
}

void DrumPadsNode::choke(const engine::NoteEvent& event, KeyWords& keysWithNotes)
{
    const std::int32_t key = event.key;
    for (std::size_t pair = 0; pair < mChokeCount; ++pair) {
        const std::int32_t source = mChokes[pair] & 0xFF;
        if (source < key) {
            continue;
        }
        if (source > key) {
            break;
        }
        // The pairs carry a whole byte: a target past the keys matches no pad and no key.
        const std::int32_t target = mChokes[pair] >> 8;
        if (target >= static_cast<std::int32_t>(KEYS)) {
            continue;
        }
        const std::size_t index = mFirstPadOfKey[static_cast<std::size_t>(target)];
        if (index == NO_PAD) {
            continue;
        }
        NestedDeviceChainNode& pad = *getChain(index);
        const NestedDeviceChainNodeParts& settings = pad.getSettings();
        const std::int32_t channel = event.channel & 0xF;
        if (settings.filterNoteChannel == -1 || settings.filterNoteChannel == channel) {
            const std::int32_t padChannel = settings.overrideNoteChannel != -1 ? settings.overrideNoteChannel & 0xF
                                                                               : channel;
            pad.getDedicatedNoteInput().getEvents<engine::NoteEvent>()->add(
                engine::NoteEvent(event.time, engine::NoteEvent::NOTE_CHOKE, padChannel, target & 0x7F, 0.0f));
        }
        activatePad(index, pad);
        setBit(keysWithNotes, static_cast<std::size_t>(target));
    }
}

void DrumPadsNode::process(const engine::Context* context)
{
    mContext = context;
    engine::AudioBuffer* output = audioBufferOf(getOutport(AUDIO_PORT));
    if (output != nullptr) {
        output->setConstant(0.0f);
    }
    runHelpers(context);
    // No worker runs between passes.
    mAnyChainRan.store(false, std::memory_order_relaxed);
    const auto* notes = static_cast<const engine::EventBuffer<engine::NoteEvent>*>(mMergedNotes->findBuffer());
    const std::uint32_t events = notes != nullptr ? notes->getCount() : 0;
    const std::size_t pads = runnablePads();
    if (mPadKeysChanged) {
        indexPadKeys(pads);
    }

    forEachPadOf(mPadsWithNotes, [this](std::size_t index) {
        if (NestedDeviceChainNode* pad = getChain(index)) {
            pad->getDedicatedNoteInput().getBuffer()->clear();
        }
    });
    mPadsWithNotes = {};
    KeyWords keysWithNotes = {};

    for (std::uint32_t number = 0; number < events; ++number) {
        const engine::NoteEvent& event = (*notes)[number];
        if (event.eventType == engine::NoteEvent::WRAPPED_MIDI_EVENT || event.key < 0 ||
            event.key >= static_cast<std::int32_t>(KEYS)) {
            continue;
        }
        setBit(keysWithNotes, static_cast<std::size_t>(event.key));
        std::size_t receiver = mFirstPadOfKey[static_cast<std::size_t>(event.key)];
        while (receiver != NO_PAD && !getChain(receiver)->addInputEvent(event)) {
            receiver = mNextPadOfKey[receiver];
        }
        if (receiver == NO_PAD) {
            continue;
        }
        // A pad given notes earlier in the block is active and started already: the pass has not yet run.
        if (!hasBit(mPadsWithNotes, receiver)) {
            activatePad(receiver, *getChain(receiver));
        }
        if (event.eventType == engine::NoteEvent::NOTE_ON && mChokes != nullptr) {
            choke(event, keysWithNotes);
        }
    }

    mParallelOrder.clear();
    bool anyDependent = false;
    // The active set holds no pad past the ones run: its bits follow the list, whose pads past them never join.
    forEachPadOf(activeWords(), [&](std::size_t index) {
        NestedDeviceChainNode* pad = index < pads ? getChain(index) : nullptr;
        if (pad == nullptr) {
            return;
        }
        const std::int32_t key = pad->getSettings().playNote;
        const bool notesActive = key >= 0 && key < static_cast<std::int32_t>(KEYS) &&
                                 hasBit(keysWithNotes, static_cast<std::size_t>(key));
        // A pad told the state it holds does nothing with it: the call is left out.
        if (pad->isAudioActive() || pad->areNotesActive() != notesActive) {
            pad->setChainState(false, notesActive);
        }
        if (!pad->getSettings().hasDependencies) {
            mParallelOrder.push_back(static_cast<std::int32_t>(index));
        } else {
            anyDependent = true;
        }
    });
    if (output == nullptr) {
        runParallelPads(nullptr);
        runDependentPads(pads, nullptr);
    } else if (!anyDependent) {
        // The list holds every pad of the set, in pad order: each is summed as it ends.
        PadSum sum(*output, context->blockFrames);
        runParallelPads(&sum);
        sum.finish();
    } else {
        runParallelPads(nullptr);
        PadSum sum(*output, context->blockFrames);
        runDependentPads(pads, &sum);
        sum.finish();
    }
    setKeepsParentAwake(mAnyChainRan.load(std::memory_order_relaxed));
    mContext = nullptr;
}

void DrumPadsNode::runDependentPads(std::size_t pads, PadSum* sum)
{
    // Read again: the pass cleared the bits of the pads that stopped.
    forEachPadOf(activeWords(), [&](std::size_t index) {
        NestedDeviceChainNode* pad = index < pads ? getChain(index) : nullptr;
        if (pad == nullptr) {
            return;
        }
        bool summed = pad->hasRunThisBlock();
        if (pad->getSettings().hasDependencies) {
            summed = runChainForPass(*pad, mContext, mAnyChainRan);
            if (!summed) {
                clearActivePad(index, *pad);
            }
        }
        if (summed && sum != nullptr) {
            sum->add(*pad);
        }
    });
}

void DrumPadsNode::runParallelPads(PadSum* sum)
{
    const auto count = static_cast<std::uint32_t>(mParallelOrder.size());
    const auto runAndSum = [this, sum](std::size_t index) {
        if (runPad(index) && sum != nullptr) {
            sum->add(*getChain(index));
        }
    };
    if (count < 2) {
        if (count == 1) {
            runAndSum(static_cast<std::size_t>(mParallelOrder[0]));
        }
        return;
    }
    Pass& pass = *mPass;
    if (pass.runsInline(count)) {
        const bool timed = pass.timesInlineRun();
        const auto begin = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
        for (const std::int32_t index : mParallelOrder) {
            runAndSum(static_cast<std::size_t>(index));
        }
        pass.ranInline(count, timed ? nanosecondsSince(begin) : 0, timed);
        return;
    }
    pass.pooledNanoseconds.store(0, std::memory_order_relaxed);
    pass.run(count);
    pass.ranPooled(count);
    if (sum != nullptr) {
        for (const std::int32_t index : mParallelOrder) {
            NestedDeviceChainNode& pad = *getChain(static_cast<std::size_t>(index));
            if (pad.hasRunThisBlock()) {
                sum->add(pad);
            }
        }
    }
}

void DrumPadsNode::processPadFromThread(std::uint32_t item)
{
    const auto begin = std::chrono::steady_clock::now();
    runPadItem(item);
    mPass->pooledNanoseconds.fetch_add(nanosecondsSince(begin), std::memory_order_relaxed);
}

void DrumPadsNode::runPadItem(std::uint32_t item) noexcept
{
    if (item >= mParallelOrder.size()) {
        return;
    }
    runPad(static_cast<std::size_t>(mParallelOrder[item]));
}

inline bool DrumPadsNode::runPad(std::size_t index) noexcept
{
    // The list holds only pads that exist: it is made this block, and the pad list changes between blocks only.
    NestedDeviceChainNode& pad = *getChain(index);
    if (!runChainForPass(pad, mContext, mAnyChainRan)) {
        clearActivePad(index, pad);
        return false;
    }
    return true;
}

void DrumPadsNode::reservePadOrder()
{
    mParallelOrder.reserve(runnablePads());
    reportChainsPastLimit(*this, getChainCount(), MAX_PADS, mReportedPastLimit);
}

void DrumPadsNode::chainInserted(std::size_t index)
{
    std::bitset<MAX_PADS> active = getActivePads();
    const NestedDeviceChainNode* pad = getChain(index);
    insertBitAt(active, index, pad != nullptr && pad->isStarted());
    setActivePads(active);
    std::bitset<MAX_PADS> withNotes = bitsOf(mPadsWithNotes);
    insertBitAt(withNotes, index, false);
    mPadsWithNotes = wordsOf(withNotes);
    mPadKeysChanged = true;
    reservePadOrder();
}

void DrumPadsNode::chainRemoved(std::size_t index)
{
    std::bitset<MAX_PADS> active = getActivePads();
    removeBitAt(active, index);
    setActivePads(active);
    std::bitset<MAX_PADS> withNotes = bitsOf(mPadsWithNotes);
    removeBitAt(withNotes, index);
    mPadsWithNotes = wordsOf(withNotes);
    mPadKeysChanged = true;
    reservePadOrder();
}

void DrumPadsNode::chainsCleared()
{
    setActivePads({});
    mPadsWithNotes = {};
    mPadKeysChanged = true;
    reservePadOrder();
}

EngineObjectNode* DrumPads::instantiateNode()
{
    PackedChokes packed = packChokes(*this);
    auto* node = new DrumPadsNode(this, packed.words.get(), packed.count);
    static_cast<void>(packed.words.release());
    return node;
}

void DrumPads::insertIntoChokes(orrery::core::ModelObject* item, std::size_t index)
{
    DrumPadsBase::insertIntoChokes(item, index);
    sendChokes();
}

void DrumPads::removeFromChokes(orrery::core::ModelObject* item, std::size_t index, bool deleted)
{
    DrumPadsBase::removeFromChokes(item, index, deleted);
    sendChokes();
}

void DrumPads::removeAllChokes()
{
    if (getChokesCount() != 0) {
        DrumPadsBase::removeAllChokes();
    }
    sendChokes();
}

void DrumPads::sendChokes() const
{
    sendToNodeIfAny(*this, DrumPadsNode::CHOKES_MESSAGE, [this](engine::Arguments& arguments) {
        PackedChokes packed = packChokes(*this);
        arguments.addOwnedBlock(packed.words.release());
        arguments.addInt32(static_cast<std::int32_t>(packed.count));
    });
}

} // namespace kst::core
