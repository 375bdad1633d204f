/*
 * Carries a compensation delay from the atom to its voices' processors, either directly when they
 * are made or by a message when the value is edited. createProcessors notes the processor count
 * and channel count, which the setter later uses to decide how many entries to build and how
 * large. An edit is checked, built, stored and sent in that order, so a failure in the first two
 * steps leaves the stored delay as it was.
 */
#include "engine/atoms/DelayCompensationAtoms.h"

#include "engine/atoms/AtomProcessorSettings.h"
#include "engine/atoms/DelayCompensationProcessors.h"
#include "engine/model/core/EngineObject.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/processors/PortLayoutSupport.h"

#include "engine/graph/ProcessorCreatorSingleton.h"

#include "base/core/Exception.h"

#include <algorithm>
#include <memory>

namespace kst::common_atoms {

namespace {

// One limit serves the audio and event atoms; the assertion stops the build if the fixed delay and
// the boolean event delay come to differ.
constexpr std::int32_t LONGEST_DELAY = engine::FixedDelayProcessor::MAX_DELAY;
static_assert(LONGEST_DELAY == engine::GenericPdcDelayProcessor<engine::BoolEvent, engine::EventOutport>::MAX_DELAY);

void checkCompensationDelay(std::int32_t frames)
{
    // Only the upper end is checked: exactly LONGEST_DELAY passes, one frame more throws, and a
    // negative value goes through.
    if (frames > LONGEST_DELAY) {
        throw base::core::RuntimeException(base::core::String("A compensation delay of ") +
                                           base::core::String::valueOf(frames) +
                                           " frames is longer than the longest delay (" +
                                           base::core::String::valueOf(LONGEST_DELAY) + " frames)");
    }
}

} // namespace

template <class Base, class P>
const engine::ProcessorCreatorSingletonBase* CompensationAtom<Base, P>::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<P>::instance();
}

template <class Base, class P>
core::ProcessorList* CompensationAtom<Base, P>::createProcessors(const core::ProcessorDescription& description)
{
    const std::int32_t frames = this->getCompensationDelay();
    core::ProcessorList* processors = configureProcessors<P>(Base::createProcessors(description), [frames](P& processor) {
        // A stored value the setter would refuse (read from a file) leaves the delay at 0.
        if (frames <= LONGEST_DELAY) {
            processor.setDelay(frames);
        }
    });
    // A later edit needs at least this many entries, since each processor takes one of its own.
    mProcessorCount = static_cast<std::uint32_t>(processors->size());
    mChannels = engine::channelsOfFirst(description.portLayout().outportCodes);
    return processors;
}

template <class Base, class P>
void CompensationAtom<Base, P>::noteChannels()
{
    // Asks for a fresh description because the ports may have changed since the processors were
    // last made.
    const std::unique_ptr<core::ProcessorDescription> description(this->makeProcessorDescription());
    mChannels = engine::channelsOfFirst(description->portLayout().outportCodes);
}

template <class Base, class P>
void CompensationAtom<Base, P>::setCompensationDelay(std::int32_t value)
{
    checkCompensationDelay(value);
    std::unique_ptr<VoiceDelayMessages> message;
    // With no node there is nobody to tell: the value is only stored, and createProcessors passes
    // it on later.
    if (this->getNode() != nullptr) {
        noteChannels();
        // Built whole before anything is stored, so that a failed allocation changes nothing.
        // One entry for each processor of the last list made, of the voices last sent or of the voices now; a
        // spare entry costs memory only, a missing one would leave a voice at its old delay.
        const auto voices = [](std::int32_t count) { return static_cast<std::uint32_t>(std::max(count, 0)); };
        // With 4 processors in the last list, 2 voices last sent and 6 now, 6 entries are built;
        // negative counts become 0, and there is always at least one.
        const std::uint32_t entries = std::max(
            {mProcessorCount, voices(this->getLastVoiceCount()), voices(this->computeVoiceCount()), 1u});
        message = std::make_unique<VoiceDelayMessages>(value);
        for (std::uint32_t voice = 0; voice < entries; ++voice) {
            // The audio kind sizes its entry by the channel count; the event kinds ignore that
            // argument.
            message->add(P::makeVoiceEntry(value, mChannels));
        }
    }
    Base::setCompensationDelay(value);
    if (message != nullptr) {
        // release() gives up ownership to the send, so the message must not be touched afterwards.
        core::EngineObject::sendMessageToNode(this->getNode(), P::SET_DELAY_MESSAGE, message.release());
    }
}

// The member templates are defined in this source file, so each combination in use has to be
// instantiated here; a new kind without its line would fail to link.
template class CompensationAtom<DelayCompensationAtomBase, DelayCompensationProcessor>;
template class CompensationAtom<BoolDelayCompensationAtomBase, BoolDelayCompensationAtomProcessor>;
template class CompensationAtom<NoteDelayCompensationAtomBase, NoteDelayCompensationAtomProcessor>;

// With no setter or createProcessors override, this kind sends no delay message from here.
const engine::ProcessorCreatorSingletonBase* IntDelayCompensationAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<IntDelayCompensationAtomProcessor>::instance();
}

} // namespace kst::common_atoms
