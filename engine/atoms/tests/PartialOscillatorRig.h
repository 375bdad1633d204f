// engine/atoms/tests/PartialOscillatorRig.h — what the spectral wavetable oscillator's tests share: its atom as a
// document holds it (fifteen inports, a stereo output), engine wavetables read from files the tests write, and
// processors made as the atom's node receives them: the processor's creator from the atom's description, each
// processor then given the atom's settings.
#pragma once

#include "engine/atoms/PartialOscillatorProcessor.h"
#include "engine/atoms/tests/AtomsTestModel.h"
#include "engine/atoms/tests/WavetableFiles.h"
#include "engine/sampling/EngineWavetable.h"
#include "engine/sampling/SamplingRecords.h"

#include "engine/node/AtomNode.h"
#include "engine/node/ProcessorDescription.h"

#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/atoms/PartialOscillatorAtom.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/SignalPort.h"

#include "orrery/core/EnumAttributeDefinition.h"

#include "base/core/tests/TemporaryDirectory.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kst::common_atoms::test {

using PartialProcessor = SpectralWavetableOscillatorAtomProcessor;

inline base::core::SmartPtr<core::Port> newAtomPort(const char* className, const orrery::core::EnumValue* channels)
{
    base::core::SmartPtr<core::Port> port(dynamic_cast<core::Port*>(newObject(className).get()));
    if (channels != nullptr) {
        core::SignalPortClass::ChannelCountAttributeDefinition::in(*port->getClassDefinition())
            .setValueFromClient(*port, channels);
    }
    return port;
}

/// The atom with the ports its kernels read: stereo position, pitch and modulation, the ratio's integers, the
/// mirror's boolean, the stereo reset, mono values elsewhere; a stereo output.
inline base::core::SmartPtr<SpectralWavetableOscillatorAtom> newPartialOscillatorAtom()
{
    core::installSamplingRecords();
    auto atom = newObject<SpectralWavetableOscillatorAtom>("kestrel_common_atoms.spectral_wavetable_oscillator_atom");
    const auto* stereo = &core::ChannelCount::STEREO;
    const auto* mono = &core::ChannelCount::MONO;
    const struct {
        const char* className;
        const orrery::core::EnumValue* channels;
    } inports[PartialProcessor::INPORT_COUNT] = {
        {"kestrel_core.audio_port", stereo}, {"kestrel_core.audio_port", stereo}, {"kestrel_core.audio_port", stereo},
        {"kestrel_core.integer_port", nullptr}, {"kestrel_core.integer_port", nullptr},
        {"kestrel_core.audio_port", mono}, {"kestrel_core.boolean_port", nullptr}, {"kestrel_core.audio_port", mono},
        {"kestrel_core.audio_port", stereo}, {"kestrel_core.audio_port", mono}, {"kestrel_core.audio_port", mono},
        {"kestrel_core.audio_port", mono}, {"kestrel_core.integer_port", nullptr},
        {"kestrel_core.integer_port", nullptr}, {"kestrel_core.audio_port", mono},
    };
    for (const auto& inport : inports) {
        atom->insertIntoInPorts(newAtomPort(inport.className, inport.channels).get(), atom->getInPortsCount());
    }
    atom->insertIntoOutPorts(newAtomPort("kestrel_core.audio_port", stereo).get(), 0);
    return atom;
}

/// An engine wavetable of frames frames of cycleSize samples, frame f a sum of cosines of its own.
inline base::core::SmartPtr<core::EngineWavetable> newPartialsWavetable(
    const base::core::tests::TemporaryDirectory& directory, const std::string& name, std::int32_t cycleSize,
    std::int32_t frames)
{
    core::installSamplingRecords();
    std::vector<float> samples(static_cast<std::size_t>(cycleSize) * static_cast<std::size_t>(frames));
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double x = 6.283185307179586 * static_cast<double>(n % static_cast<std::size_t>(cycleSize)) / cycleSize;
        const double f = static_cast<double>(n / static_cast<std::size_t>(cycleSize)) + 1.0;
        samples[n] = static_cast<float>(0.5 * std::cos(x) + 0.25 * std::sin(3.0 * x + f) / f);
    }
    const std::string path = directory.native(name + ".wt");
    writeWavetableFile(path, cycleSize, samples);
    return readEngineWavetable(path);
}

/// The atom's description, naming the processor's creator, and one processor per voice with the atom's settings.
inline core::ProcessorsArguments* partialProcessorsOf(SpectralWavetableOscillatorAtom& atom, std::int32_t voices)
{
    auto description = std::unique_ptr<core::ProcessorDescription>(atom.makeProcessorDescription());
    description->creator = &engine::ProcessorCreatorSingleton<PartialProcessor>::instance();
    auto processors = std::make_unique<core::ProcessorList>();
    for (std::int32_t voice = 0; voice < voices; ++voice) {
        processors->push_back(description->creator->create(description->portLayout(), {voices, voice}));
        static_cast<PartialProcessor*>(processors->back())->takeAtomSettings(atom);
    }
    return new core::ProcessorsArguments(description.release(), processors.release());
}

} // namespace kst::common_atoms::test
