// engine/model/core/Port.h — an in- or out-port of a component. The port's class tells the processors built for
// its atom what the port carries: each class answers its kind code, which lands in the atom's processor
// description, one entry per port in order.
#pragma once

#include "engine/model/core/PortBase.h"

#include <cstdint>

namespace kst::core {

class Port : public PortBase {
public:
    /// The kind of a generic signal, which a processor takes as a port entry that needs no connection.
    static constexpr std::int32_t GENERIC_SIGNAL_KIND = 30;

    using PortBase::PortBase;

    /// The port-kind code of the port's class; classes that carry something specific answer their own.
    virtual std::int32_t getPortKindCode() const { return GENERIC_SIGNAL_KIND; }
};

/// A port class whose kind is a constant of the class: Base is its generated base.
template <typename Base, std::int32_t KIND>
class FixedKindPort : public Base {
public:
    static constexpr std::int32_t KIND_CODE = KIND;

    using Base::Base;

    std::int32_t getPortKindCode() const override { return KIND; }
};

} // namespace kst::core
