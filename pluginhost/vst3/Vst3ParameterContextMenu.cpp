/*
 * Builds a parameter's context menu and runs the host's actions from it. The builder's visit
 * methods turn each visited entry into an item with flags and, for actions and toggles, a target
 * that remembers the action id. The menu keeps items and targets in two parallel vectors, and
 * executing a target passes its id to the host. Menu and targets each hold their own reference to
 * the host, so either may outlive the other.
 */
#include "pluginhost/vst3/Vst3ParameterContextMenu.h"

#include "pluginhost/vst3/Vst3Host.h"

#include <algorithm>
#include <string>

namespace pluginhost {

using namespace Steinberg;
using namespace Steinberg::Vst;

Vst3ParameterContextMenu::Vst3ParameterContextMenu(Vst3Host& host, ParamID parameterId)
    : mHost(host), mParameterId(parameterId)
{
    mHost.addRef();
}

Vst3ParameterContextMenu::~Vst3ParameterContextMenu()
{
    // The host is told first and released last, since this menu's reference may be the one that
    // keeps it alive.
    mHost.invokeClientParameterAction(mParameterId, -1);
    for (IContextMenuTarget* target : mTargets) {
        if (target) {
            target->release();
        }
    }
    mHost.release();
}

int32 Vst3ParameterContextMenu::getItemCount()
{
    return static_cast<int32>(mItems.size());
}

tresult Vst3ParameterContextMenu::getItem(int32 index, Item& item, IContextMenuTarget** target)
{
    if (index < 0 || static_cast<std::size_t>(index) >= mItems.size() || isNullReference(item)) {
        return kInvalidArgument;
    }
    item = mItems[static_cast<std::size_t>(index)];
    // The pointer is lent: no reference is added for the caller, and the menu keeps its own until
    // it is destroyed.
    if (target) {
        *target = mTargets[static_cast<std::size_t>(index)];
    }
    return kResultOk;
}

tresult Vst3ParameterContextMenu::addItem(const Item& item, IContextMenuTarget* target)
{
    if (isNullReference(item)) {
        return kInvalidArgument;
    }
    Item copy = item;
    // A name the plug-in did not end stays inside the record.
    copy.name[127] = 0;
    mItems.push_back(copy);
    if (target) {
        target->addRef();
    }
    // A null target is stored too, so that one index fits both vectors.
    mTargets.push_back(target);
    return kResultOk;
}

tresult Vst3ParameterContextMenu::removeItem(const Item&, IContextMenuTarget*)
{
    return kNotImplemented;
}

tresult Vst3ParameterContextMenu::popup(UCoord x, UCoord y)
{
    mHost.showParameterContextMenu(mParameterId, x, y);
    return kResultOk;
}

ClientActionContextMenuTarget::ClientActionContextMenuTarget(Vst3Host& host, ParamID parameterId, int32 actionId)
    : mHost(host), mParameterId(parameterId), mActionId(actionId)
{
    mHost.addRef();
}

ClientActionContextMenuTarget::~ClientActionContextMenuTarget()
{
    mHost.release();
}

tresult ClientActionContextMenuTarget::executeMenuItem(int32)
{
    mHost.invokeClientParameterAction(mParameterId, mActionId);
    return kResultOk;
}

void Vst3ParameterContextMenuBuilder::add(const base::core::String& name, int32 flags, IContextMenuTarget* target)
{
    IContextMenu::Item item{};
    const std::u16string units = name.toStdU16String();
    // The name is cut to 127 units to leave room for the terminator: a text of 200 units keeps its
    // first 127, with the zero at index 127.
    const std::size_t length = std::min<std::size_t>(units.size(), 127);
    std::copy_n(units.begin(), length, item.name);
    item.name[length] = 0;
    // The tag can be the same for all items because the target, not the tag, selects the action.
    item.tag = 0;
    item.flags = flags;
    mMenu.addItem(item, target);
}

void Vst3ParameterContextMenuBuilder::addAction(const ActionContextMenuItemInfo& info, int32 flags)
{
    if (!info.isEnabled()) {
        flags |= IContextMenuItem::kIsDisabled;
    }
    auto* target = new ClientActionContextMenuTarget(mMenu.getHost(), mMenu.getParameterId(), info.getActionId());
    add(info.getText(), flags, target);
    // Drops the creator's reference; the one that addItem took leaves the menu as owner.
    target->release();
}

void Vst3ParameterContextMenuBuilder::visitAction(const ActionContextMenuItemInfo& info)
{
    addAction(info, 0);
}

void Vst3ParameterContextMenuBuilder::visitToggle(const ToggleContextMenuItemInfo& info)
{
    // A ticked toggle that is also disabled ends up with both flags, as addAction adds its own to
    // these.
    addAction(info, info.isTicked() ? IContextMenuItem::kIsChecked : 0);
}

void Vst3ParameterContextMenuBuilder::visitSeparator(const SeparatorContextMenuItemInfo&)
{
    add({}, IContextMenuItem::kIsSeparator, nullptr);
}

void Vst3ParameterContextMenuBuilder::visitTitle(const TitleContextMenuItemInfo& info)
{
    // A title has the same flag as a separator and no target either; its text is what sets it
    // apart.
    add(info.getText(), IContextMenuItem::kIsSeparator, nullptr);
}

} // namespace pluginhost
