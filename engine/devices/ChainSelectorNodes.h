// engine/devices/ChainSelectorNodes.h — the node of a chain selector (and of its instrument, effect and
// note-effect variants): list 0 holds the nodes of its chains as any list container's node does; beside them it
// keeps the selector's settings as its messages leave them, the effective index, and the node of the selector's
// indexed value atom, which it holds and deletes with itself. A requested index is clamped to the chains it holds
// (−1 without any); only an index that changes is adopted and reported back to the selector, and the history of
// selections is left alone by it.
//
// The selection rules live here for the variants to call from their blocks: by hand or automation (the index
// atom's events), at every note-on (round robin, random, another random chain, the first chain not sounding from
// the current one or from chain 0), by key, controller or program change, and MIDI learn of the key, controller or
// channel from the next such event. The history lists chains most recently selected first; when every chain
// sounds, the least recently selected one is taken. Edits of the chain list keep the selected chain selected
// where it still exists. Selecting allocates nothing: the history has room for every chain the list can hold,
// and the messages to the model come from the pool.
//
// The effect selector runs its selected chain on its audio input and sums the chains that still run: a switch
// crossfades the chains' inputs over 5 ms while the old chain keeps running until it falls asleep, so that its
// tail rings out; without a running chain the input passes unchanged.
//
// The instrument selector plays each note on the chain selected when the note began: a chain keeps the notes it
// holds (and the sustain pedals it saw go down) in a held-note set, so that their note-offs, expressions and the
// pedal still reach it after the selection moved on; a deselected chain keeps running until it falls asleep, and
// the running chains' audio is summed. The note-effect selector sends the note stream through the selected chain,
// each note-off to the chain that took its key's note-on and the pedal to the chain that saw it go down; every
// chain runs each block and their note outputs are merged frame by frame. Both route only into the chains'
// dedicated note inputs: a chain without one is left out, and a note event (other than a wrapped message) whose
// key lies outside 0 to 127 reaches no chain.
//
// Document thread while built; audio thread once it is in the graph.
#pragma once

#include "engine/devices/NestedDeviceChainContainerNodes.h"

#include "engine/model/core/ChainSelector.h"

#include "engine/node/PerChildStorage.h"

#include "engine/graph/Outport.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace engine {
class AudioBuffer;
template <typename T>
class EventBuffer;
struct IntEvent;
struct NoteEvent;
}

namespace kst::core {

class ChainSelectorNode : public MultiNestedDeviceChainContainerNode {
public:
    /// The modes' numbers, as the node receives them.
    enum Mode : std::int32_t {
        MANUAL = 0,
        ROUND_ROBIN = 1,
        FREE_ROBIN = 2,
        RANDOM = 3,
        KEYS = 4,
        CC = 5,
        PROGRAM_CHANGE = 6,
        RANDOM_OTHER = 7,
        FREE_VOICE = 8,
    };

    /// The atom's node in parts becomes this node's; the generator is seeded once from rand.
    ChainSelectorNode(EngineObjectInterface* object, const ChainSelectorNodeParts& parts);
    /// Deletes the atom's node, unless its object has queued its deletion.
    ~ChainSelectorNode() override;

    /// Null for a selector whose atom makes no node.
    EngineObjectNode* getIndexedValueAtomNode() const noexcept { return mIndexedValueAtomNode; }
    /// The settings and the effective index as the messages and the selection left them; the atom's place stays
    /// null.
    const ChainSelectorNodeParts& getSettings() const noexcept { return mSettings; }
    std::int32_t getEffectiveIndex() const noexcept { return mSettings.effectiveIndex; }
    bool isEffectiveIndexChanged() const noexcept { return mEffectiveIndexChanged; }
    /// Most recently selected first, without duplicates.
    const std::vector<std::uint16_t>& getSelectionHistory() const noexcept { return mSelectionHistory; }

    /// Messages 242 to 250 from the selector; the rest as a component node's.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// The container's, then the effective index brought into the chain range; edits of the list move the
    /// selection from now on.
    void initialize() override;
    /// The container's, and the history emptied.
    void start() override;
    /// process: the index atom's block.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);

    // The selection rules, audio thread.
    /// Clamped into the chains (−1 without any); a change is marked and moved to the history's front.
    void selectChain(std::int32_t index) noexcept;
    /// The first chain from start on (wrapping) that sounds no note; when all sound, the least recently selected.
    void selectFreeChain(std::int32_t start) noexcept;
    /// Whether the event selects a chain in the current mode ("keys", "cc", "program_change"); no side effect.
    bool isSelectionEvent(const engine::NoteEvent& event) const noexcept;
    /// "free_robin", "free_voice", "keys", "cc" and "program_change" for one event, MIDI learn included; whether
    /// it was a selection event.
    bool handleSelectionEvent(const engine::NoteEvent& event) noexcept;
    /// "round_robin", "random" and "random_other" for a note-on.
    void handleNoteOnSelection(const engine::NoteEvent& event) noexcept;

protected:
    /// The index atom's process function, when it has one.
    void runIndexAtom(const engine::Context* context);
    /// The index events in order, each selecting in "manual" mode, then handed to indexEventHandled, then the
    /// notes (null for none) not later than it; the remaining notes after the last. Nothing without an index
    /// event. A note goes to the selection rules, then to routeNoteEvent unless it selected; in "keys", "cc" and
    /// "program_change" the notes of one time go to the rules together before any of them is routed.
    void runSelectionPass(const engine::EventBuffer<engine::NoteEvent>* notes);
    /// Between an index event's selection and its notes: time is the event's, before the selection it made.
    virtual void indexEventHandled(std::int32_t time, std::int32_t before);
    /// One note event the selection pass did not consume, in input order; dropped here.
    virtual void routeNoteEvent(const engine::NoteEvent& event) noexcept;
    /// Gives event to chain index through its channel filter and override: false when the chain does not take it,
    /// is out of range or has no dedicated note input.
    bool giveToChain(std::int32_t index, const engine::NoteEvent& event) noexcept;
    /// The standard choice, then a set disabled flag cleared and the choice made again.
    void rechooseEnabled();
    /// Starts, or stops, each chain of indices in order.
    void startChains(const std::vector<std::int32_t>& indices);
    /// Adds index to running and starts its chain, its dedicated note input emptied; null (nothing changed) when
    /// index names no chain or already runs. The running list has room for every chain, so this never allocates.
    NestedDeviceChainNode* startRunningChain(std::vector<std::int32_t>& running, std::int32_t index) noexcept;
    void stopChains(const std::vector<std::int32_t>& indices);
    /// A list of running chains after a chain was inserted at index: the chains from index on move up.
    static void chainIndicesInserted(std::vector<std::int32_t>& indices, std::size_t index) noexcept;
    /// After the chain at index was removed: it leaves the list, the chains after it move down.
    static void chainIndicesRemoved(std::vector<std::int32_t>& indices, std::size_t index) noexcept;
    /// Message 244 when the selection changed since the last report that was sent: one that found no room (the
    /// document thread behind) stays due for the next block, as no later change may come to carry the index.
    void reportEffectiveIndex() noexcept;
    /// The note input's events; null when it holds none.
    const engine::EventBuffer<engine::NoteEvent>* noteEvents() const noexcept;
    /// The index atom's keep-awake flag; false without one.
    bool indexAtomKeepsAwake() const noexcept;

    void chainInserted(std::size_t index) override;
    void chainRemoved(std::size_t index) override;
    void chainsCleared() override;

private:
    /// The requested index clamped to the chains held; adopted and sent back as message 244 when it differs (due
    /// for the next block when it finds no room).
    void requestEffectiveIndex(std::int32_t requested);
    bool passesChannelFilter(const engine::NoteEvent& event) const noexcept;
    /// The chain a key selects in "keys" mode, whatever base key a message left: beyond every chain below it.
    std::int64_t keyOffset(std::int32_t key) const noexcept;
    /// Stores index (already in range) unless it is the current one, marks it, and puts it at the history's front.
    void adopt(std::int32_t index) noexcept;
    /// Whether the message was queued; true without an object, which has nobody to tell.
    bool send(std::uint32_t messageId, std::int32_t value) const noexcept;
    /// Learning ends on event: its channel taken, then 246, learnedMessage with learned (none for 0) and 251 sent.
    void finishLearning(const engine::NoteEvent& event, std::uint32_t learnedMessage, std::int32_t learned) noexcept;
    std::int32_t chainCount() const noexcept { return static_cast<std::int32_t>(getChainCount()); }

    EngineObjectNode* const mIndexedValueAtomNode;
    const engine::Outport* mIndexOutport = nullptr;
    ChainSelectorNodeParts mSettings;
    bool mEffectiveIndexChanged = true;
    bool mInitialized = false;
    std::vector<std::uint16_t> mSelectionHistory;
    std::mt19937 mRandom;
};

class InstrumentSelectorNode final : public ChainSelectorNode {
public:
    /// The notes and sustain pedals one chain holds, recorded under the channel they arrived on.
    struct HeldNoteSet {
        std::bitset<16 * 128> notes;
        /// Bit c: the pedal is down on channel c in this chain.
        std::uint16_t sustainMask = 0;

        bool isHeld(std::int32_t channel, std::int32_t key) const noexcept { return notes[bit(channel, key)]; }
        void setHeld(std::int32_t channel, std::int32_t key, bool held) noexcept { notes[bit(channel, key)] = held; }
        static std::size_t bit(std::int32_t channel, std::int32_t key) noexcept
        {
            return static_cast<std::size_t>(channel & 15) * 128 + static_cast<std::size_t>(key & 127);
        }
    };

    /// Room for every chain the list can hold: activating and inserting never allocate on the audio thread.
    InstrumentSelectorNode(EngineObjectInterface* object, const ChainSelectorNodeParts& parts);
    ~InstrumentSelectorNode() override;

    /// The running chains in the order they were activated.
    const std::vector<std::int32_t>& getActiveChains() const noexcept { return mActiveChains; }
    const std::vector<HeldNoteSet>& getHeldNoteSets() const noexcept { return mHeldNoteSets; }

    /// The chain selector's, then every running chain started once more.
    void start() override;
    /// The running chains stopped, then every chain and the node.
    void stop() override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);
    /// Starts the chain and adds it to the running ones, unless it runs already or is out of range; a chain
    /// coming back gets, at time, a sustain-pedal-down for every channel whose pedal it held when it left.
    void activateChain(std::int32_t time, std::int32_t index) noexcept;

protected:
    /// Neither inport: instruments never hear the selector's audio, and their notes are routed.
    bool forwardsInportToChains(std::uint32_t inport) const override;
    void indexEventHandled(std::int32_t time, std::int32_t before) override;
    void routeNoteEvent(const engine::NoteEvent& event) noexcept override;
    void chainInserted(std::size_t index) override;
    void chainRemoved(std::size_t index) override;
    void chainsCleared() override;

private:
    /// The sustain pedal to every running chain; any other wrapped message to the selected chain.
    void routeWrappedMidiEvent(const engine::NoteEvent& event) noexcept;
    /// Note-offs and per-note events to every chain that holds the note.
    void routeToHoldingChains(const engine::NoteEvent& event) noexcept;
    void routeToSelectedChain(const engine::NoteEvent& event) noexcept;

    std::vector<std::int32_t> mActiveChains;
    std::vector<HeldNoteSet> mHeldNoteSets;
    /// This block's audio input carries signal or its note input holds events.
    bool mInputPresent = false;
};

class EffectSelectorNode final : public ChainSelectorNode {
public:
    /// The fade of a switch: 5 ms.
    static constexpr double FADE_MILLISECONDS = 5.0;

    /// A chain's own audio input: a stereo buffer of the engine's block size (none while the engine has none).
    /// Made on the document thread as the chain's insert is queued and let go in the record of the edit that
    /// removes the chain, so the audio thread never allocates or frees one.
    class ChainInput final : public PerChildStorage, public engine::AudioOutport {
    public:
        /// Throws std::bad_alloc.
        explicit ChainInput(std::uint32_t frames);
    };

    /// One record per chain, in chain order.
    struct ChainFade {
        /// Frames of the block at which the chain starts fading in, out; negative for none.
        std::int32_t fadeInFrame = -1;
        std::int32_t fadeOutFrame = -1;
        /// 0 faded out, ramp length − 1 fully in.
        std::int32_t rampPosition = 0;
        /// The chain's audio input: the selector's input times the chain's gain. The node's until the chain goes.
        ChainInput* inputOutport = nullptr;
    };

    /// The ramp for the current engine's rate (44,100 Hz without one). Throws std::bad_alloc.
    EffectSelectorNode(EngineObjectInterface* object, const ChainSelectorNodeParts& parts);
    /// The chains' inputs with it, those let go and not yet handed back included.
    ~EffectSelectorNode() override;

    /// List 0: the input of the chain the insert brings. std::bad_alloc.
    PerChildStorage* makeChildStorage(std::uint32_t childList) override;
    /// The input for the chain the next insert brings.
    void takeChildStorage(std::uint32_t childList, PerChildStorage* storage) noexcept override;
    /// The inputs of the chains that left, and one handed over for an insert that brought no chain.
    PerChildStorage* releaseChildStorage(std::uint32_t childList) noexcept override;

    /// trunc(rate × 5 / 1000) entries (at least 1) of the raised cosine from 0, the last exactly 1.
    static std::vector<float> makeFadeRamp(double sampleRate);

    const std::vector<float>& getFadeRamp() const noexcept { return mFadeRamp; }
    const std::vector<ChainFade>& getChainFades() const noexcept { return mChainFades; }
    /// The running chains in the order they were activated.
    const std::vector<std::int32_t>& getActiveChains() const noexcept { return mActiveChains; }

    /// The chain selector's, then every running chain started.
    void start() override;
    /// The running chains stopped, then every chain and the node.
    void stop() override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);
    /// Starts the chain and adds it to the running ones, unless it runs already or is out of range.
    void activateChain(std::int32_t index) noexcept;

protected:
    /// Notes only: each chain's audio comes from its own fade.
    bool forwardsInportToChains(std::uint32_t inport) const override;
    void indexEventHandled(std::int32_t time, std::int32_t before) override;
    void chainInserted(std::size_t index) override;
    void chainRemoved(std::size_t index) override;
    void chainsCleared() override;

private:
    /// The chain's gain for the block into its input, times the input; false when it is the constant 0.
    bool computeFade(std::int32_t chain, const engine::AudioBuffer& input, std::uint32_t frames) noexcept;
    void fadeSteps(ChainFade& fade, bool in, std::uint32_t from, std::uint32_t to) noexcept;

    /// The engine's block size now; 0 without an engine.
    static std::uint32_t engineBlockFrames() noexcept;

    std::vector<float> mFadeRamp;
    std::vector<ChainFade> mChainFades;
    std::vector<std::int32_t> mActiveChains;
    bool mInputSilent = true;
    // Audio thread: the input handed over for the next insert, and the inputs let go, until the record takes them.
    ChainInput* mHandedInput = nullptr;
    PerChildStorage* mReleasedInputs = nullptr;
};

class NoteEffectSelectorNode final : public WithMergedNoteOutport<ChainSelectorNode> {
public:
    static constexpr std::size_t KEYS = 128;

    NoteEffectSelectorNode(EngineObjectInterface* object, const ChainSelectorNodeParts& parts);
    ~NoteEffectSelectorNode() override;

    /// Per key the chain that took its last routed note-on, −1 for none.
    const std::array<std::int32_t, KEYS>& getKeyChains() const noexcept { return mKeyChains; }
    bool isSustainLatched() const noexcept { return mSustainLatched; }
    std::int32_t getSustainChain() const noexcept { return mSustainChain; }

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void process(const engine::Context* context);

protected:
    /// Neither inport: the selector fills its chains' dedicated note inputs itself.
    bool forwardsInportToChains(std::uint32_t inport) const override;
    void routeNoteEvent(const engine::NoteEvent& event) noexcept override;
    void chainInserted(std::size_t index) override;
    void chainRemoved(std::size_t index) override;
    void chainsCleared() override;

private:
    /// The sustain pedal stays with the chain that saw it go down; other wrapped messages to the selected chain.
    void routeWrappedMidiEvent(const engine::NoteEvent& event) noexcept;
    /// To the chain that took the key's note-on, which then holds the key no more.
    void routeNoteOff(const engine::NoteEvent& event) noexcept;
    void routeToSelectedChain(const engine::NoteEvent& event) noexcept;

    std::array<std::int32_t, KEYS> mKeyChains;
    bool mSustainLatched = false;
    std::int32_t mSustainChain = 0;
};

} // namespace kst::core
