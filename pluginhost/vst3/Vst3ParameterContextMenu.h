// pluginhost/vst3/Vst3ParameterContextMenu.h — the host's context menu of one plug-in parameter: the front end's
// commands for that parameter, which the plug-in may add its own items to and pop up, the target that reports a
// chosen command back, and the builder that turns the front end's item list into menu items.
//
// The menu and its targets reach their instance through the host object, which the instance detaches before it
// goes, so a plug-in that keeps a menu longer than its instance reaches nothing. Threads: any; what they report
// runs on the plug-in host's main thread.
#pragma once

#include "pluginhost/ContextMenuInfo.h"
#include "pluginhost/vst3/Vst3Controller.h"
#include "pluginhost/vst3/Vst3Object.h"

#include <vector>

namespace pluginhost {

class Vst3Host;

class Vst3ParameterContextMenu final : public Vst3Object<Steinberg::Vst::IContextMenu> {
public:
    /// With one reference, the caller's.
    Vst3ParameterContextMenu(Vst3Host& host, Steinberg::Vst::ParamID parameterId);

    Steinberg::int32 getItemCount() override;
    /// kInvalidArgument for an index outside the items, the caller's record left as it was.
    Steinberg::tresult getItem(Steinberg::int32 index, Item& item, Steinberg::Vst::IContextMenuTarget** target) override;
    Steinberg::tresult addItem(const Item& item, Steinberg::Vst::IContextMenuTarget* target) override;
    Steinberg::tresult removeItem(const Item& item, Steinberg::Vst::IContextMenuTarget* target) override;
    /// Shows the menu at the point, an offset from the top left of the plug-in's window; does not wait for it.
    Steinberg::tresult popup(Steinberg::UCoord x, Steinberg::UCoord y) override;

    Steinberg::Vst::ParamID getParameterId() const noexcept { return mParameterId; }
    Vst3Host& getHost() const noexcept { return mHost; }

private:
    /// Tells the front end the menu is gone (action -1), then releases the targets.
    ~Vst3ParameterContextMenu() override;

    Vst3Host& mHost;
    const Steinberg::Vst::ParamID mParameterId;
    std::vector<Item> mItems;
    /// Parallel to the items, one reference each, or null.
    std::vector<Steinberg::Vst::IContextMenuTarget*> mTargets;
};

/// The target of one of the front end's commands: executing it sends the command's action id.
class ClientActionContextMenuTarget final : public Vst3Object<Steinberg::Vst::IContextMenuTarget> {
public:
    ClientActionContextMenuTarget(Vst3Host& host, Steinberg::Vst::ParamID parameterId, Steinberg::int32 actionId);

    Steinberg::tresult executeMenuItem(Steinberg::int32 tag) override;

private:
    ~ClientActionContextMenuTarget() override;

    Vst3Host& mHost;
    const Steinberg::Vst::ParamID mParameterId;
    const Steinberg::int32 mActionId;
};

/// Appends one menu item per item info it visits.
class Vst3ParameterContextMenuBuilder final : public ContextMenuItemInfoVisitor {
public:
    explicit Vst3ParameterContextMenuBuilder(Vst3ParameterContextMenu& menu) : mMenu(menu) {}

    void visitAction(const ActionContextMenuItemInfo& info) override;
    void visitToggle(const ToggleContextMenuItemInfo& info) override;
    void visitSeparator(const SeparatorContextMenuItemInfo& info) override;
    void visitTitle(const TitleContextMenuItemInfo& info) override;

private:
    void add(const base::core::String& name, Steinberg::int32 flags, Steinberg::Vst::IContextMenuTarget* target);
    void addAction(const ActionContextMenuItemInfo& info, Steinberg::int32 flags);

    Vst3ParameterContextMenu& mMenu;
};

} // namespace pluginhost
