// engine/model/core/PortKinds.h — the port classes that carry something specific, each answering the kind of
// engine port (and event record) that a processor gets for it. The signal ports answer from their channel count
// (SignalPort.h); per-display and float-array ports carry nothing a processor reads and keep the generic kind.
#pragma once

#include "engine/model/core/BiquadPortBase.h"
#include "engine/model/core/BooleanPortBase.h"
#include "engine/model/core/DecimalPortBase.h"
#include "engine/model/core/DoubleAudioPortBase.h"
#include "engine/model/core/IndexedPortBase.h"
#include "engine/model/core/IntegerPortBase.h"
#include "engine/model/core/MidiPortBase.h"
#include "engine/model/core/NotePortBase.h"
#include "engine/model/core/NoteTriggerPortBase.h"
#include "engine/model/core/QuenchEventPortBase.h"
#include "engine/model/core/SoundPortBase.h"
#include "engine/model/core/TriggerPortBase.h"
#include "engine/model/core/WavetablePortBase.h"

#include <cstdint>

namespace kst::core {

/// A port class whose kind is a constant of the class.
template <typename Base, std::int32_t KIND>
class FixedKindPort : public Base {
public:
    static constexpr std::int32_t KIND_CODE = KIND;

    using Base::Base;

    std::int32_t getPortKindCode() const override { return KIND; }
};

class TriggerPort final : public FixedKindPort<TriggerPortBase, 8> {
public:
    using FixedKindPort::FixedKindPort;
};

class DecimalPort final : public FixedKindPort<DecimalPortBase, 9> {
public:
    using FixedKindPort::FixedKindPort;
};

class MidiPort final : public FixedKindPort<MidiPortBase, 11> {
public:
    using FixedKindPort::FixedKindPort;
};

class NotePort final : public FixedKindPort<NotePortBase, 12> {
public:
    using FixedKindPort::FixedKindPort;
};

class NoteTriggerPort final : public FixedKindPort<NoteTriggerPortBase, 14> {
public:
    using FixedKindPort::FixedKindPort;
};

/// Carries no events: the kind only names what the port is.
class WavetablePort final : public FixedKindPort<WavetablePortBase, 24> {
public:
    using FixedKindPort::FixedKindPort;
};

class IntegerPort final : public FixedKindPort<IntegerPortBase, 25> {
public:
    using FixedKindPort::FixedKindPort;
};

class IndexedPort final : public FixedKindPort<IndexedPortBase, 25> {
public:
    using FixedKindPort::FixedKindPort;
};

class BooleanPort final : public FixedKindPort<BooleanPortBase, 26> {
public:
    using FixedKindPort::FixedKindPort;
};

class BiquadPort final : public FixedKindPort<BiquadPortBase, 27> {
public:
    using FixedKindPort::FixedKindPort;
};

class SoundPort final : public FixedKindPort<SoundPortBase, 28> {
public:
    using FixedKindPort::FixedKindPort;
};

/// One 64-bit channel, whatever its channel count says.
class DoubleAudioPort final : public FixedKindPort<DoubleAudioPortBase, 4> {
public:
    using FixedKindPort::FixedKindPort;
};

/// A program's event port: its payload size in the low bits, and a value port's flag above them.
class QuenchEventPort final : public QuenchEventPortBase {
public:
    static constexpr std::int32_t EVENT_KIND = 0x8000;
    static constexpr std::int32_t VALUE_PORT_FLAG = 0x10000;
    /// A larger payload would run into the value-port flag.
    static constexpr std::int32_t MAX_EVENT_DATA_SIZE = 0x7FFF;

    using QuenchEventPortBase::QuenchEventPortBase;

    /// EVENT_KIND plus the payload size, plus VALUE_PORT_FLAG for a value port; the generic signal (no port) for a
    /// size below 0 or above MAX_EVENT_DATA_SIZE.
    std::int32_t getPortKindCode() const override;
};

} // namespace kst::core
