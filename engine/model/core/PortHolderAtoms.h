// engine/model/core/PortHolderAtoms.h — the atoms that only hold ports in a device's graph: the audio and note
// sources and destinations, and the proxies of the enclosing device's inputs and outputs. Each runs, per voice,
// a processor that offers the ports of its layout and processes nothing, so that their connections follow the
// graph's rules while the device fills or reads their ports from outside.
#pragma once

#include "engine/model/core/AudioDestinationAtomBase.h"
#include "engine/model/core/AudioSourceAtomBase.h"
#include "engine/model/core/DeviceInputProxyAtomBase.h"
#include "engine/model/core/DeviceOutputProxyAtomBase.h"
#include "engine/model/core/NoteDestinationAtomBase.h"
#include "engine/model/core/NoteSourceAtomBase.h"

namespace kst::core {

class AudioSourceAtom : public AudioSourceAtomBase {
public:
    using AudioSourceAtomBase::AudioSourceAtomBase;
    /// The one creator of AudioSourceAtomProcessor.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

class NoteSourceAtom : public NoteSourceAtomBase {
public:
    using NoteSourceAtomBase::NoteSourceAtomBase;
    /// The one creator of NoteSourceAtomProcessor.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

class AudioDestinationAtom : public AudioDestinationAtomBase {
public:
    using AudioDestinationAtomBase::AudioDestinationAtomBase;
    /// The one creator of AudioDestinationAtomProcessor.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

class NoteDestinationAtom : public NoteDestinationAtomBase {
public:
    using NoteDestinationAtomBase::NoteDestinationAtomBase;
    /// The one creator of NoteDestinationAtomProcessor.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

class DeviceInputProxyAtom : public DeviceInputProxyAtomBase {
public:
    using DeviceInputProxyAtomBase::DeviceInputProxyAtomBase;
    /// The one creator of DeviceInputProxyAtomProcessor.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

class DeviceOutputProxyAtom : public DeviceOutputProxyAtomBase {
public:
    using DeviceOutputProxyAtomBase::DeviceOutputProxyAtomBase;
    /// The one creator of DeviceOutputProxyAtomProcessor.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

} // namespace kst::core
