// engine/devices/DrumPads.h — the drum pads: a list container whose chains the pads play, and the choke pairs
// that its node applies. Pads are document data only; the chokes reach the node as one packed list, sent afresh
// after every single insertion and removal, whoever makes it, and after an emptying, so that the node never goes
// on choking with pairs the document no longer has. A later change of a choke's keys waits for the next list.
//
// The packed list: one 16-bit word per choke, the source key's low byte low and the destination key's high,
// sorted by source then destination key, equal words kept. It goes to the node as message 2 (value 0 a block from
// malloc of the words, null for none; value 1 their count, int32), which the node takes over; the list it held
// goes back with the message's record and is freed on the document thread. Without a node nothing is built.
//
// Document thread only; the node's list is the audio thread's once it is in the graph.
#pragma once

#include "engine/devices/NestedDeviceChainContainerNodes.h"

#include "engine/model/core/DrumPadsBase.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace engine {
struct Context;
struct NoteEvent;
template <typename Event>
class NoteMergeProcessor;
}

namespace kst::core {

/// The packed word of one choke.
constexpr std::uint16_t packedChoke(std::int32_t srcKey, std::int32_t dstKey) noexcept
{
    return static_cast<std::uint16_t>((static_cast<std::uint32_t>(srcKey) & 0xFFu) |
                                      ((static_cast<std::uint32_t>(dstKey) & 0xFFu) << 8));
}

/// One pad per chain, in list order, each answering to its chain's "play_note". Each block it merges its note
/// input with its preview player's notes (which the note observer watches), hands every note to the first pad of
/// its key that takes it, lets a note-on choke the pads its pairs name, and runs only the pads that sound: those
/// without "has_dependencies" side by side on the engine's "audio" pool (on the audio thread alone while they are
/// known to cost less than waking workers would), the others after them on the audio thread; the pads' audio is
/// summed in pad order. A pad with nothing left to run leaves the active set and stops. Pads past
/// MAX_PADS are neither routed, run nor summed, with one error line; a key or choke target outside 0 to 127
/// matches nothing.
class DrumPadsNode final : public MultiNestedDeviceChainContainerNode {
public:
    static constexpr std::uint32_t CHOKES_MESSAGE = 2;
    /// The most pads the container runs.
    static constexpr std::size_t MAX_PADS = 128;
    static constexpr std::size_t KEYS = 128;

    /// Takes over words (from malloc; null for none), count of them. Throws base::core::RuntimeException when the
    /// pass's semaphore cannot be made, std::bad_alloc.
    DrumPadsNode(EngineObjectInterface* object, std::uint16_t* words, std::size_t count);
    /// Frees the list it holds, then the held nodes.
    ~DrumPadsNode() override;

    const std::uint16_t* getChokes() const noexcept { return mChokes; }
    std::size_t getChokeCount() const noexcept { return mChokeCount; }
    EngineObjectNode* getNoteObserverNode() const noexcept { return mNoteObserverNode; }
    EngineObjectNode* getPreviewNotePlayerNode() const noexcept { return mPreviewNotePlayerNode; }
    /// Pads being processed, kept from block to block.
    std::bitset<MAX_PADS> getActivePads() const noexcept;
    /// Passes handed to the pool since the node was made.
    std::uint32_t getPassCount() const noexcept;

    /// The container's, then notes on inport 1 reach the merger's inport 0.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    /// The note observer's and the preview player's nodes, the merger, the pads and the output, wired. The merger
    /// is the node's from its construction on, so that the keys it holds outlast a refresh and a key struck again
    /// still ends its note first. Document thread.
    void refresh() override;
    /// Message 2 replaces the choke list, leaving the old one in the record; the rest as a component node's.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// The pads, the observer, the preview player and the merger; the active pads once more.
    void start() override;
    void stop() override;
    /// The standard update; a preview player that gains work wakes the root module that runs the pads.
    void updateProcessFunc(engine::Processable* child) override;
    /// Always process.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void process(const engine::Context* context);
    /// Item i of this block's parallel list: its pad runs, or leaves the active set and stops when it has nothing
    /// left to run. Audio thread and pool workers.
    void processPadFromThread(std::uint32_t item);
    /// The pads' keys are read again before the next block.
    void chainPlayNoteChanged(const NestedDeviceChainNode& chain) override;

protected:
    /// 0 the container's audio input, 1 the merged notes; none otherwise.
    const engine::Outport* getChainOutport(std::uint32_t inport) const override;

private:
    struct Pass;

    void chainInserted(std::size_t index) override;
    void chainRemoved(std::size_t index) override;
    void chainsCleared() override;
    std::size_t runnablePads() const noexcept;
    void reservePadOrder();
    void setActivePads(const std::bitset<MAX_PADS>& pads) noexcept;
    void activatePad(std::size_t index, NestedDeviceChainNode& pad) noexcept;
    void clearActivePad(std::size_t index, NestedDeviceChainNode& pad) noexcept;
    /// The table of the pads' keys, from the pads' play notes.
    void indexPadKeys(std::size_t pads) noexcept;
    class PadSum;
    /// This block's parallel list, on the pool or, when its pads are known to cost less than waking workers
    /// does, on the audio thread alone; each pad that ran is added to sum (none for null), in list order.
    void runParallelPads(PadSum* sum);
    /// The dependent pads of the active set after the pass, in pad order; each pad that ran, dependent or not,
    /// is added to sum (none for null).
    void runDependentPads(std::size_t pads, PadSum* sum);
    /// A set of keys in two words, low keys first.
    using KeyWords = std::array<std::uint64_t, KEYS / 64>;
    /// The choke events of a note-on that reached a pad.
    void choke(const engine::NoteEvent& event, KeyWords& keysWithNotes);
    /// Item i of the parallel list, untimed.
    void runPadItem(std::uint32_t item) noexcept;
    /// The pad at index of this block's list runs (true), or leaves the active set and stops.
    bool runPad(std::size_t index) noexcept;
    std::array<std::uint64_t, MAX_PADS / 64> activeWords() const noexcept;
    void runHelpers(const engine::Context* context) const;

    EngineObjectNode* mNoteObserverNode = nullptr;
    EngineObjectNode* mPreviewNotePlayerNode = nullptr;
    // Made with the node, never replaced.
    std::unique_ptr<engine::NoteMergeProcessor<engine::NoteEvent>> mNoteMerger;
    // The merger's outport, kept where it is read every block.
    const engine::Outport* mMergedNotes;
    // The pads given notes this block, in two words as the active set.
    std::array<std::uint64_t, MAX_PADS / 64> mPadsWithNotes = {};
    // The pads of each key in pad order: the first one by key, the next one of the same key by pad; NO_PAD ends.
    // Rebuilt before a block whenever the list or a pad's key changed.
    static constexpr std::uint8_t NO_PAD = 0xFF;
    static_assert(MAX_PADS < NO_PAD);
    std::array<std::uint8_t, KEYS> mFirstPadOfKey;
    std::array<std::uint8_t, MAX_PADS> mNextPadOfKey;
    bool mPadKeysChanged = true;
    // Two words: workers clear the bits of pads that stopped with an atomic and.
    std::atomic<std::uint64_t> mActivePads[MAX_PADS / 64] = {};
    std::vector<std::int32_t> mParallelOrder;
    std::uint16_t* mChokes;
    std::size_t mChokeCount;
    const engine::Context* mContext = nullptr;
    std::atomic<bool> mAnyChainRan{false};
    std::unique_ptr<Pass> mPass;
    bool mReportedPastLimit = false;
};

class DrumPads : public DrumPadsBase {
public:
    using DrumPadsBase::DrumPadsBase;

    /// A DrumPadsNode starting from the chokes held now.
    EngineObjectNode* instantiateNode() override;

    // The generated edit, then message 2; an emptying sends the empty list, also for an empty list.
    void insertIntoChokes(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromChokes(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void removeAllChokes() override;

private:
    void sendChokes() const;
};

} // namespace kst::core
