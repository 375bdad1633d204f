/*
 * Turns a context menu into bytes and back. Writing puts the item count first, then each item's
 * kind and its own fields; reading follows the same order, and the kind picks the class whose
 * constructor consumes the rest. The format carries no item lengths, so an item's reader and
 * writer must change together or every later item is read from the wrong place.
 */
#include "pluginhost/ContextMenuInfo.h"

#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "pluginhost/MessageFields.h"

namespace pluginhost {

ActionContextMenuItemInfo::ActionContextMenuItemInfo(base::core::InputStream& input) : mText(input.readString())
{
    mEnabled = input.readBool();
    mActionId = input.readInt32();
}

void ActionContextMenuItemInfo::write(base::core::OutputStream& output) const
{
    output.writeString(mText);
    output.writeBool(mEnabled);
    output.writeInt32(mActionId);
}

// The base class is initialised before the member, so ticked is read after the three action
// fields, as write puts it.
ToggleContextMenuItemInfo::ToggleContextMenuItemInfo(base::core::InputStream& input)
    : ActionContextMenuItemInfo(input), mTicked(input.readBool())
{
}

void ToggleContextMenuItemInfo::write(base::core::OutputStream& output) const
{
    ActionContextMenuItemInfo::write(output);
    output.writeBool(mTicked);
}

void TitleContextMenuItemInfo::write(base::core::OutputStream& output) const
{
    output.writeString(mText);
}

namespace {

base::core::SmartPtr<ContextMenuItemInfo> readItem(base::core::InputStream& input)
{
    switch (input.readInt32()) {
    case ContextMenuItemInfo::ACTION:
        return new ActionContextMenuItemInfo(input);
    case ContextMenuItemInfo::TOGGLE:
        return new ToggleContextMenuItemInfo(input);
    case ContextMenuItemInfo::SEPARATOR:
        // A separator has no fields: the next int32 in the stream is already the next item's kind.
        return new SeparatorContextMenuItemInfo();
    case ContextMenuItemInfo::TITLE:
        return new TitleContextMenuItemInfo(input.readString());
    default:
        // With no length to skip by, reading cannot go on past an unknown kind.
        throw base::core::IOException("Unknown context menu item info kind");
    }
}

} // namespace

ContextMenuInfo::ContextMenuInfo(base::core::InputStream& input)
{
    readCounted(input, [&] { mItems.push_back(readItem(input)); });
}

ContextMenuInfo::~ContextMenuInfo() = default;

void ContextMenuInfo::write(base::core::OutputStream& output) const
{
    output.writeInt32(static_cast<std::int32_t>(mItems.size()));
    for (const auto& item : mItems) {
        output.writeInt32(item->getKind());
        item->write(output);
    }
}

} // namespace pluginhost
