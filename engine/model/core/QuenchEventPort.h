// engine/model/core/QuenchEventPort.h — a program's event port: the processor gets it as a port whose kind holds
// the payload size in its low bits and, for a value port, a flag above them.
#pragma once

#include "engine/model/core/QuenchEventPortBase.h"

#include <cstdint>

namespace kst::core {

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
