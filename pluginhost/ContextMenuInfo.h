// pluginhost/ContextMenuInfo.h — the host items of a plug-in parameter's context menu, which the front end
// builds and the engine forwards to the plug-in host: actions, toggles, separators and titles, in menu order.
// The same byte format travels from the front end to the engine and from the engine to the host.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstdint>
#include <vector>

namespace base::core {
class InputStream;
class OutputStream;
} // namespace base::core

namespace pluginhost {

class ActionContextMenuItemInfo;
class SeparatorContextMenuItemInfo;
class TitleContextMenuItemInfo;
class ToggleContextMenuItemInfo;

class ContextMenuItemInfoVisitor {
public:
    virtual ~ContextMenuItemInfoVisitor() = default;
    virtual void visitAction(const ActionContextMenuItemInfo& item) = 0;
    virtual void visitToggle(const ToggleContextMenuItemInfo& item) = 0;
    virtual void visitSeparator(const SeparatorContextMenuItemInfo& item) = 0;
    virtual void visitTitle(const TitleContextMenuItemInfo& item) = 0;
};

class ContextMenuItemInfo : public base::core::Object {
public:
    static constexpr std::int32_t ACTION = 0;
    static constexpr std::int32_t TOGGLE = 1;
    static constexpr std::int32_t SEPARATOR = 2;
    static constexpr std::int32_t TITLE = 3;

    virtual std::int32_t getKind() const = 0;
    /// Writes the item's fields, not its kind.
    virtual void write(base::core::OutputStream& output) const = 0;
    virtual void accept(ContextMenuItemInfoVisitor& visitor) const = 0;
};

class ActionContextMenuItemInfo : public ContextMenuItemInfo {
public:
    ActionContextMenuItemInfo(const base::core::String& text, bool enabled, std::int32_t actionId)
        : mText(text), mEnabled(enabled), mActionId(actionId)
    {
    }
    /// Reads text, enabled and action id.
    explicit ActionContextMenuItemInfo(base::core::InputStream& input);

    std::int32_t getKind() const override { return ACTION; }
    void write(base::core::OutputStream& output) const override;
    void accept(ContextMenuItemInfoVisitor& visitor) const override { visitor.visitAction(*this); }

    const base::core::String& getText() const noexcept { return mText; }
    bool isEnabled() const noexcept { return mEnabled; }
    /// The front end's number of the entry, reported back when the user picks it.
    std::int32_t getActionId() const noexcept { return mActionId; }

private:
    base::core::String mText;
    bool mEnabled;
    std::int32_t mActionId;
};

class ToggleContextMenuItemInfo final : public ActionContextMenuItemInfo {
public:
    ToggleContextMenuItemInfo(const base::core::String& text, bool enabled, std::int32_t actionId, bool ticked)
        : ActionContextMenuItemInfo(text, enabled, actionId), mTicked(ticked)
    {
    }
    /// Reads the action fields, then ticked.
    explicit ToggleContextMenuItemInfo(base::core::InputStream& input);

    std::int32_t getKind() const override { return TOGGLE; }
    void write(base::core::OutputStream& output) const override;
    void accept(ContextMenuItemInfoVisitor& visitor) const override { visitor.visitToggle(*this); }

    bool isTicked() const noexcept { return mTicked; }

private:
    bool mTicked;
};

class SeparatorContextMenuItemInfo final : public ContextMenuItemInfo {
public:
    std::int32_t getKind() const override { return SEPARATOR; }
    void write(base::core::OutputStream&) const override {}
    void accept(ContextMenuItemInfoVisitor& visitor) const override { visitor.visitSeparator(*this); }
};

class TitleContextMenuItemInfo final : public ContextMenuItemInfo {
public:
    explicit TitleContextMenuItemInfo(const base::core::String& text) : mText(text) {}

    std::int32_t getKind() const override { return TITLE; }
    void write(base::core::OutputStream& output) const override;
    void accept(ContextMenuItemInfoVisitor& visitor) const override { visitor.visitTitle(*this); }

    const base::core::String& getText() const noexcept { return mText; }

private:
    base::core::String mText;
};

class ContextMenuInfo : public base::core::Object {
public:
    using Items = std::vector<base::core::SmartPtr<ContextMenuItemInfo>>;

    explicit ContextMenuInfo(Items items) : mItems(std::move(items)) {}
    /// Reads the count and the items; IOException "Unknown context menu item info kind" for a kind outside
    /// 0..3, and the whole menu is refused.
    explicit ContextMenuInfo(base::core::InputStream& input);
    ~ContextMenuInfo() override;

    /// The count, then each item's kind as int32 and its fields.
    void write(base::core::OutputStream& output) const;

    const Items& getItems() const noexcept { return mItems; }

private:
    Items mItems;
};

} // namespace pluginhost
