// engine/model/tests/ContentsComponents.h — the components a test puts into a device contents as the front end
// would send them: signal ports, sum atoms, proxy port components, and the settings that wire a component's
// inports, each to outport 0 of a source or to a constant.
#pragma once

#include "engine/devices/SumAtom.h"
#include "engine/model/core/Component.h"
#include "engine/model/core/ComponentSettings.h"
#include "engine/model/core/Device.h"
#include "engine/model/core/DeviceContents.h"
#include "engine/model/core/InportConnection.h"
#include "engine/model/core/ProxyPortComponent.h"
#include "engine/model/core/SignalPort.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"

#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/ModelObject.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kst::model_test {

/// A port of the core class className with id, of channels when given.
inline base::core::SmartPtr<orrery::core::ModelObject> newSignalPort(orrery::core::Model& model, const char* className,
                                                                     std::int32_t id,
                                                                     const core::ChannelCount* channels = nullptr)
{
    base::core::SmartPtr<orrery::core::ModelObject> port = newBareCoreObject(model, className, id);
    if (channels != nullptr) {
        core::SignalPortClass::ChannelCountAttributeDefinition::in(*port->getClassDefinition())
            .setValueFromClient(*port, channels);
    }
    return port;
}

inline base::core::SmartPtr<orrery::core::ModelObject> audioPort(orrery::core::Model& model, std::int32_t id,
                                                                 const core::ChannelCount& channels)
{
    return newSignalPort(model, "audio_port", id, &channels);
}

/// One inport's connection: from outport 0 of source, or unconnected reading value.
struct Wire {
    orrery::core::ModelObject* source;
    double value;
};

/// Gives component a settings object with id + 5 and one connection per wire, ids from id + 6 on; high quality
/// is off. polyphonic: whether each of the contents' voices runs the component.
inline void wire(orrery::core::Model& model, core::Component& component, std::int32_t id,
                 const std::vector<Wire>& wires, bool polyphonic = false)
{
    const auto settings = newCoreObject<core::ComponentSettings>(model, "component_settings", id + 5);
    settings->setIsEffectivelyPolyphonic(polyphonic);
    for (const Wire& w : wires) {
        const auto index = static_cast<std::int32_t>(settings->getInportConnectionsCount());
        const auto connection = newBareCoreObject<core::InportConnection>(model, "inport_connection", id + 6 + index);
        connection->setProcessableSourceComponent(w.source);
        connection->setHighQuality(false);
        connection->setUnconnectedValue(w.value);
        settings->insertIntoInportConnections(connection.get(), settings->getInportConnectionsCount());
    }
    component.setSettings(settings.get());
}

/// A sum atom with id of inports and one outport (ports from id + 1 on, the outport id + 4), all of channels, at
/// the oversampling given.
inline base::core::SmartPtr<core::SumAtom> sumAtom(orrery::core::Model& model, std::int32_t id,
                                                   const core::ChannelCount& channels, std::size_t inports,
                                                   const core::Oversampling& oversampling)
{
    const auto atom = newCoreObject<core::SumAtom>(model, "sum_atom", id);
    for (std::size_t index = 0; index < inports; ++index) {
        atom->insertIntoInPorts(audioPort(model, id + 1 + static_cast<std::int32_t>(index), channels).get(), index);
    }
    atom->insertIntoOutPorts(audioPort(model, id + 4, channels).get(), 0);
    core::AtomClass::OversamplingAttributeDefinition::in(*atom->getClassDefinition())
        .setValueFromClient(*atom, &oversampling);
    return atom;
}

/// A proxy port component of className with id and a stereo audio port (id + 1).
inline base::core::SmartPtr<core::ProxyPortComponent> proxy(orrery::core::Model& model, const char* className,
                                                            std::int32_t id)
{
    const auto proxy = newBareCoreObject<core::ProxyPortComponent>(model, className, id);
    orrery::core::replaceValue<core::ProxyPortComponentClass::PortRelationshipDefinition>(
        *proxy, audioPort(model, id + 1, core::ChannelCount::STEREO).get());
    return proxy;
}

/// Contents with contentsId that add constant to their stereo input: an in-port proxy (firstId), an out-port
/// proxy (firstId + 10) and a sum atom (firstId + 20) between them, in that order of execution.
inline base::core::SmartPtr<core::DeviceContents> constantAddingContents(orrery::core::Model& model,
                                                                        std::int32_t contentsId,
                                                                        std::int32_t firstId, double constant)
{
    const auto contents = newCoreObject<core::DeviceContents>(model, "device_contents", contentsId);
    const auto in = proxy(model, "proxy_in_port_component", firstId);
    const auto out = proxy(model, "proxy_out_port_component", firstId + 10);
    const auto sum = sumAtom(model, firstId + 20, core::ChannelCount::STEREO, 2, core::Oversampling::OS1X);
    wire(model, *sum, firstId + 20, {{in.get(), 0.0}, {nullptr, constant}});
    wire(model, *out, firstId + 10, {{sum.get(), 0.0}});
    contents->insertIntoProxyInPorts(in.get(), 0);
    contents->insertIntoProxyOutPorts(out.get(), 0);
    contents->insertIntoChildComponents(sum.get(), 0);
    contents->setAudioProxyInPort(in.get());
    contents->setAudioProxyOutPort(out.get());
    std::size_t place = 0;
    for (orrery::core::ModelObject* component : {static_cast<orrery::core::ModelObject*>(in.get()),
                                                 static_cast<orrery::core::ModelObject*>(sum.get()),
                                                 static_cast<orrery::core::ModelObject*>(out.get())}) {
        contents->insertIntoComponentsToExecute(component, place++);
    }
    return contents;
}

/// A native device with id, engine ready, whose contents (ids from id + 1 on) add constant to its stereo input;
/// with constant 0 it has no contents and passes notes instead.
inline base::core::SmartPtr<core::Device> constantAddingDevice(orrery::core::Model& model, std::int32_t id,
                                                               double constant, bool active)
{
    const auto device = newCoreObject<core::Device>(model, "native_device", id);
    setAsRead<core::DeviceClass::IsEngineReadyAttributeDefinition>(*device, true);
    setAsRead<core::DeviceClass::EffectiveActiveAttributeDefinition>(*device, active);
    if (constant != 0.0) {
        setAsRead<core::DeviceClass::HasAudioOutputAttributeDefinition>(*device, true);
        device->setDeviceContents(constantAddingContents(model, id + 1, id + 10, constant).get());
    } else {
        setAsRead<core::DeviceClass::HasNoteOutputAttributeDefinition>(*device, true);
    }
    return device;
}

} // namespace kst::model_test
