#include "engine/devices/ModuleNodes.h"

#include "engine/devices/ProxyPortComponentNodes.h"

#include "engine/model/core/RootGenericModule.h"

#include "engine/node/NodeMessageArguments.h"
#include "engine/node/UnwiredInportReport.h"

#include "engine/processors/ConverterProcessors.h"

#include "engine/graph/Arguments.h"


namespace kst::core {

namespace {

/// The list of node holds the nodes of the items that count and itemAt give, made where missing; an item that
/// makes no node stands in no list.
template <typename ItemAt>
void addNodesOf(ComponentNodeWithChildren& node, std::uint32_t childList, std::size_t count, ItemAt itemAt)
{
    for (std::size_t index = 0; index < count; ++index) {
        if (EngineObjectNode* child = EngineObject::nodeOf(itemAt(index))) {
            node.addChildNode(childList, child, node.getChildContainer(childList)->size());
        }
    }
}

void addModuleChildren(GenericModuleNodeBase& node, const GenericModule& module)
{
    addNodesOf(node, GenericModule::CHILD_COMPONENTS_LIST, module.getChildComponentsCount(),
               [&](std::size_t index) { return module.getChildComponentsItem(index); });
    addNodesOf(node, GenericModule::PROXY_IN_PORTS_LIST, module.getProxyInPortsCount(),
               [&](std::size_t index) { return module.getProxyInPortsItem(index); });
    addNodesOf(node, GenericModule::PROXY_OUT_PORTS_LIST, module.getProxyOutPortsCount(),
               [&](std::size_t index) { return module.getProxyOutPortsItem(index); });
}

const GenericModule* moduleOf(const EngineObjectNode& node)
{
    return node.getObject() != nullptr ? dynamic_cast<const GenericModule*>(&node.getObject()->getModelObject())
                                        : nullptr;
}

/// Item index of the node's in-port proxy list when it is of the kind the module reads there; else null, with one
/// error line for an item of another kind (a document could list a notes proxy where audio belongs), written on
/// the document thread: the lists change on the processing thread.
template <typename Proxy>
ComponentNode* inPortProxyOf(const RootGenericModuleNode& node, const NodeChildContainerBase& proxies,
                             std::size_t index, UnwiredInportReport::Reason wrongKind)
{
    if (index >= proxies.size()) {
        return nullptr;
    }
    auto* proxy = dynamic_cast<Proxy*>(proxies.at(index));
    if (proxy == nullptr) {
        UnwiredInportReport::send(node, static_cast<std::uint32_t>(index), wrongKind);
    }
    return proxy;
}

/// The proxies of the root module node from its proxy lists; the last out-port proxy of each kind counts.
void takeProxies(RootGenericModuleNode& node)
{
    const NodeChildContainerBase* in = node.getChildContainer(GenericModuleNodeBase::PROXY_IN_PORTS_LIST);
    const NodeChildContainerBase* out = node.getChildContainer(GenericModuleNodeBase::PROXY_OUT_PORTS_LIST);
    node.setInPortProxies(
        inPortProxyOf<AudioProxyInPortComponentNode>(node, *in, 0, UnwiredInportReport::NOT_AN_AUDIO_PROXY),
        inPortProxyOf<NotesProxyInPortComponentNode>(node, *in, 1, UnwiredInportReport::NOT_A_NOTES_PROXY));
    ComponentNode* audio = nullptr;
    ComponentNode* notes = nullptr;
    for (EngineObjectNode* item : *out) {
        if (auto* proxy = dynamic_cast<AudioProxyOutPortComponentNode*>(item)) {
            audio = proxy;
        } else if (auto* proxy = dynamic_cast<NotesProxyOutPortComponentNode*>(item)) {
            notes = proxy;
        }
    }
    node.setOutPortProxies(audio, notes);
}

/// The lists and settings of the root module that node was made for. Only components that already have a node
/// join list 3: the modules' lists made them, and list 3 owns none.
void takeRootModule(RootGenericModuleNode& node)
{
    const auto* module = dynamic_cast<const RootGenericModule*>(moduleOf(node));
    if (module == nullptr) {
        return;
    }
    addModuleChildren(node, *module);
    for (std::size_t index = 0; index < module->getComponentsToExecuteCount(); ++index) {
        const auto* component = dynamic_cast<const EngineObject*>(module->getComponentsToExecuteItem(index));
        if (component != nullptr && component->getNode() != nullptr) {
            node.addChildNode(RootGenericModule::COMPONENTS_TO_EXECUTE_LIST, component->getNode(),
                              node.getComponentsToExecute().size());
        }
    }
    node.setSleepTimeout(module->getSleepLevelTimeout());
    node.setSleepThreshold(module->getSleepLevelThreshold());
    takeProxies(node);
    if (module->getProcessingStrategy() != nullptr) {
        node.setProcessingStrategy(module->getProcessingStrategy()->getValue());
    }
}

} // namespace

PluginRootGenericModuleNode::PluginRootGenericModuleNode(EngineObjectInterface* object)
    : RootGenericModuleNode(object)
{
    setConverterFactory(&engine::EngineConverterProcessorFactory::instance());
}

void PluginRootGenericModuleNode::proxyListsChanged()
{
    takeProxies(*this);
}

DeviceContentsNode::DeviceContentsNode(EngineObjectInterface* object, bool trueMono)
    : RootGenericModuleNode(object), mTrueMono(trueMono)
{
    setConverterFactory(&engine::EngineConverterProcessorFactory::instance());
}

void DeviceContentsNode::proxyListsChanged()
{
    takeProxies(*this);
}

void GenericModuleNode::refresh()
{
    GenericModuleNodeBase::refresh();
    if (const GenericModule* module = moduleOf(*this)) {
        addModuleChildren(*this, *module);
    }
}

void PluginRootGenericModuleNode::refresh()
{
    RootGenericModuleNode::refresh();
    takeRootModule(*this);
}

void DeviceContentsNode::refresh()
{
    RootGenericModuleNode::refresh();
    takeRootModule(*this);
    if (const auto* module = dynamic_cast<const RootGenericModule*>(moduleOf(*this))) {
        const std::int32_t voices = module->getAllocatedVoices();
        setVoiceCount(voices >= 1 && static_cast<std::uint32_t>(voices) <= MAX_VOICES
                          ? static_cast<std::uint32_t>(voices)
                          : 1u);
    }
}

void DeviceContentsNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case TRUE_MONO_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            mTrueMono = arguments->getBool(0);
        }
        return;
    case VOICE_COUNT_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            const std::int32_t count = arguments->getInt32(0);
            if (count >= 1 && static_cast<std::uint32_t>(count) <= MAX_VOICES) {
                setVoiceCount(static_cast<std::uint32_t>(count));
            }
        }
        return;
    default: RootGenericModuleNode::handleMessage(messageId, arguments);
    }
}

} // namespace kst::core
