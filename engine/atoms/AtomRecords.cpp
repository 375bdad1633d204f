/*
 * Connects the common atoms to the core model at start-up. One function goes through the atom
 * types and calls installRecord on each schema class, with the concrete atom as the template
 * argument. The other runs that first and then hands core a table that leads from component type
 * names to functions that build a node. The atom headers are all included here so that the
 * templates see complete types, and a caller needs only the two plain functions of the header. The
 * code keeps no state of its own, and neither function returns a result.
 */
#include "engine/atoms/AtomRecords.h"
#include "engine/atoms/ArpeggiatorAtom.h"

#include "engine/atoms/AudioGateAtoms.h"
#include "engine/atoms/BufferAtoms.h"
#include "engine/atoms/ClockAtoms.h"
#include "engine/atoms/ConstantAtoms.h"
#include "engine/atoms/ConversionAtoms.h"
#include "engine/atoms/DelayCompensationAtoms.h"
#include "engine/atoms/DynamicsAtoms.h"
#include "engine/atoms/EnvelopeAtoms.h"
#include "engine/atoms/EventAtoms.h"
#include "engine/atoms/FilterAtoms.h"
#include "engine/atoms/LfoAtoms.h"
#include "engine/atoms/LookupTableAtoms.h"
#include "engine/atoms/MathAtoms.h"
#include "engine/atoms/NoteAtoms.h"
#include "engine/atoms/NoteToMpeMidiComponent.h"
#include "engine/atoms/PanelOnlyComponentDummyNode.h"
#include "engine/atoms/PartialOscillatorAtom.h"
#include "engine/atoms/ProcessingDelayPlaceholderNodes.h"
#include "engine/atoms/QuenchAtom.h"
#include "engine/atoms/SignalAtoms.h"
#include "engine/atoms/SineSynthesisAtoms.h"
#include "engine/atoms/FftAtoms.h"
#include "engine/atoms/SurgeClassicOscillatorAtom.h"
#include "engine/atoms/SvfFilterAtom.h"
#include "engine/atoms/VoiceAtoms.h"
#include "engine/atoms/WavetableOscillatorAtom.h"
#include "engine/atoms/WavetableProviderAtom.h"

#include "engine/model/core/Component.h"
#include "engine/model/core/NodeFactories.h"

namespace kst::common_atoms {

namespace {

// Both panel-value names in the table below share this factory, so the component's type plays no
// part in which node class is made; it reaches the node only as the constructor's argument. The
// node is returned as a bare new object that nothing here holds on to, so it passes to the caller.
core::EngineObjectNode* panelOnlyNode(core::EngineObject& component)
{
    // The static_cast checks nothing at run time. A type name may be entered with this factory
    // only if its objects really are core::Component; for another kind of EngineObject the
    // reference would be undefined behaviour.
    return new PanelOnlyComponentDummyNode(static_cast<core::Component&>(component));
}

} // namespace

// Each call pairs a schema class with the concrete atom of the same name, so a new atom needs its
// own line here and its header at the top. The concrete type matters because it holds the
// overrides: MuteAtom, for instance, brings its own getProcessorCreator and createProcessors,
// which the schema base does not have in that form.
void installAtomRecords()
{
    // The voice atoms come first; the envelopes and the classic oscillator follow without a
    // heading of their own.
    PolyphonicNoteVoiceAtomClass::installRecord<PolyphonicNoteVoiceAtom>();
    MonophonicNoteVoiceAtomClass::installRecord<MonophonicNoteVoiceAtom>();
    AudioVoiceCombinerAtomClass::installRecord<AudioVoiceCombinerAtom>();
    AudioVoiceSumAtomClass::installRecord<AudioVoiceSumAtom>();
    LastVoiceAudioAtomClass::installRecord<LastVoiceAudioAtom>();
    LastVoiceIntEventAtomClass::installRecord<LastVoiceIntEventAtom>();
    AhdsrAtomClass::installRecord<AhdsrAtom>();
    AnalogAdsrAtomClass::installRecord<AnalogAdsrAtom>();
    ExponentialDecayAtomClass::installRecord<ExponentialDecayAtom>();
    SurgeClassicOscillatorAtomClass::installRecord<SurgeClassicOscillatorAtom>();
    // The audio delay, the switching atoms and the constants.
    AudioDelayAtomClass::installRecord<AudioDelayAtom>();
    // The writer and the reader are two independent records, although their processors meet in one
    // SharedAudioBuffer: the writer's fills the ring block by block, and the reader's takes its
    // delayed output from it.
    BufferWriterAtomClass::installRecord<BufferWriterAtom>();
    BufferReaderAtomClass::installRecord<BufferReaderAtom>();
    // The switcher, the multiplexer and the two boolean gates add only their choice of processor
    // to the schema base. The mute, like the audio delay above, also sets up its processors when
    // their list is made.
    AudioSwitcherAtomClass::installRecord<AudioSwitcherAtom>();
    MultiplexerAtomClass::installRecord<MultiplexerAtom>();
    MuteAtomClass::installRecord<MuteAtom>();
    BoolAndAtomClass::installRecord<BoolAndAtom>();
    BoolOrAtomClass::installRecord<BoolOrAtom>();
    ConstantAddAtomClass::installRecord<ConstantAddAtom>();
    ConstantMultiplyAtomClass::installRecord<ConstantMultiplyAtom>();
    ConstantValueAtomClass::installRecord<ConstantValueAtom>();
    ConstantBooleanValueAtomClass::installRecord<ConstantBooleanValueAtom>();
    ConstantIntegerValueAtomClass::installRecord<ConstantIntegerValueAtom>();
    // The filters, with the coefficient atom among them, and after them the LFOs.
    SvfFilterAtomClass::installRecord<SvfFilterAtom>();
    AllpassFilterAtomClass::installRecord<AllpassFilterAtom>();
    NestedAllpassFilterAtomClass::installRecord<NestedAllpassFilterAtom>();
    MovingAverageFilterAtomClass::installRecord<MovingAverageFilterAtom>();
    MovingMaximumFilterAtomClass::installRecord<MovingMaximumFilterAtom>();
    BiquadCoefficientAtomClass::installRecord<BiquadCoefficientAtom>();
    BiquadFilterAtomClass::installRecord<BiquadFilterAtom>();
    MultimodeFilterAtomClass::installRecord<MultimodeFilterAtom>();
    LowCutAtomClass::installRecord<LowCutAtom>();
    LfoAtomClass::installRecord<LfoAtom>();
    MultiphaseLfoAtomClass::installRecord<MultiphaseLfoAtom>();
    TriangleLfoAtomClass::installRecord<TriangleLfoAtom>();
    // The math atoms.
    ExponentialAtomClass::installRecord<ExponentialAtom>();
    LogarithmAtomClass::installRecord<LogarithmAtom>();
    ReciprocalAtomClass::installRecord<ReciprocalAtom>();
    SineAtomClass::installRecord<SineAtom>();
    LimitRangeAtomClass::installRecord<LimitRangeAtom>();
    DomainConverterAtomClass::installRecord<DomainConverterAtom>();
    // The follower, the limiter, the shifter, the sine and the noise.
    EnvelopeFollowerAtomClass::installRecord<EnvelopeFollowerAtom>();
    SlewRateAtomClass::installRecord<SlewRateAtom>();
    FrequencyShifterAtomClass::installRecord<FrequencyShifterAtom>();
    SineOscillatorAtomClass::installRecord<SineOscillatorAtom>();
    NoiseAtomClass::installRecord<NoiseAtom>();
    // The clock, the timer, the impulse and the step sequencer.
    ClockAtomClass::installRecord<ClockAtom>();
    TimerAtomClass::installRecord<TimerAtom>();
    ImpulseAtomClass::installRecord<ImpulseAtom>();
    StepSequencerAtomClass::installRecord<StepSequencerAtom>();
    // The wavetable oscillators.
    WavetableOscillatorAtomClass::installRecord<WavetableOscillatorAtom>();
    WavetableProviderAtomClass::installRecord<WavetableProviderAtom>();
    SpectralWavetableOscillatorAtomClass::installRecord<SpectralWavetableOscillatorAtom>();
    // The short-time spectral path.
    FftAtomClass::installRecord<FftAtom>();
    IfftAtomClass::installRecord<IfftAtom>();
    // The dynamics atoms.
    DynamicsGainComputerAtomClass::installRecord<DynamicsGainComputerAtom>();
    GateGainComputerAtomClass::installRecord<GateGainComputerAtom>();
    GainDetectorAtomClass::installRecord<GainDetectorAtom>();
    FeedbackCompressorAtomClass::installRecord<FeedbackCompressorAtom>();
    // The event atoms and the note-to-MPE component.
    DecimalEventFilterAtomClass::installRecord<DecimalEventFilterAtom>();
    EventRepeaterAtomClass::installRecord<EventRepeaterAtom>();
    EventSwitchAtomClass::installRecord<EventSwitchAtom>();
    GateDetectorAtomClass::installRecord<GateDetectorAtom>();
    NoteGeneratorAtomClass::installRecord<NoteGeneratorAtom>();
    NoteRangeFilterAtomClass::installRecord<NoteRangeFilterAtom>();
    NoteTriggerAtomClass::installRecord<NoteTriggerAtom>();
    DiatonicNoteTransposeAtomClass::installRecord<DiatonicNoteTransposeAtom>();
    NotePitchAtomClass::installRecord<NotePitchAtom>();
    PitchClassMappingAtomClass::installRecord<PitchClassMappingAtom>();
    IntCounterAtomClass::installRecord<IntCounterAtom>();
    IntEventAtomClass::installRecord<IntEventAtom>();
    NoteEventToDecimalEventAtomClass::installRecord<NoteEventToDecimalEventAtom>();
    // By its name a component rather than an atom, yet installed the same way as its neighbours.
    // It has no entry in the node table below, unlike the panel values and the placeholders.
    NoteToMpeMidiComponentClass::installRecord<NoteToMpeMidiComponent>();
    // The conversion, delay-compensation and lookup-table atoms.
    BeattimeToTimeAtomClass::installRecord<BeattimeToTimeAtom>();
    IntToAudioAtomClass::installRecord<IntToAudioAtom>();
    PitchBendInputAtomClass::installRecord<PitchBendInputAtom>();
    IntToBoolAtomClass::installRecord<IntToBoolAtom>();
    LinearToRangedLogAtomClass::installRecord<LinearToRangedLogAtom>();
    DelayCompensationAtomClass::installRecord<DelayCompensationAtom>();
    BoolDelayCompensationAtomClass::installRecord<BoolDelayCompensationAtom>();
    NoteDelayCompensationAtomClass::installRecord<NoteDelayCompensationAtom>();
    IntDelayCompensationAtomClass::installRecord<IntDelayCompensationAtom>();
    ContinuousLookupTableAtomClass::installRecord<ContinuousLookupTableAtom>();
    DiscreteLookupTableAtomClass::installRecord<DiscreteLookupTableAtom>();
    IndexedLookupTableAtomClass::installRecord<IndexedLookupTableAtom>();
    // The arpeggiator.
    ArpeggiatorAtomClass::installRecord<ArpeggiatorAtom>();
    // The Quench atom.
    QuenchAtomClass::installRecord<QuenchAtom>();
    // The phase-modulation oscillator and bank, the sine resonator and the vibrato.
    PhasemodOscillatorAtomClass::installRecord<PhasemodOscillatorAtom>();
    PhasemodOscillatorBankAtomClass::installRecord<PhasemodOscillatorBankAtom>();
    SineResonatorAtomClass::installRecord<SineResonatorAtom>();
    VibratoDelaytimeModulationAtomClass::installRecord<VibratoDelaytimeModulationAtom>();
}

// Does the whole installation in one call, so a start-up path that uses it need not call
// installAtomRecords as well. The table covers four component types that have no installRecord
// call above; it supplies their nodes and nothing else.
void installAtomNodeFactories()
{
    installAtomRecords();
    // The key is the type name with its package prefix, and the value is a function from an engine
    // object to a new node. One hand-written function serves both panel values, while newNodeOf is
    // instantiated once per placeholder, so the audio and the note placeholder get different node
    // classes.
    core::installNodeFactories({
        {"kestrel_common_atoms.boolean_panel_value", panelOnlyNode},
        {"kestrel_common_atoms.string_panel_value", panelOnlyNode},
        // The user-configurable placeholder takes the audio node of its base.
        {"kestrel_common_atoms.processing_delay_placeholder_component",
         core::newNodeOf<AudioProcessingDelayPlaceholderComponentNode>},
        {"kestrel_common_atoms.note_processing_delay_placeholder_component",
         core::newNodeOf<NoteProcessingDelayPlaceholderComponentNode>},
    });
}

} // namespace kst::common_atoms
