/*
 * Checks the byte form of context menus by comparing what a menu writes with bytes assembled by
 * hand, and by reading bytes back into a menu. The layout and round trip cases run in both byte
 * orders. Items that were read are passed one by one to a visitor that appends a text line for
 * each, so a single string comparison covers their kinds, order and main fields.
 */
#include "pluginhost/ContextMenuInfo.h"

#include "base/core/Exception.h"
#include "pluginhost/tests/MessageBytes.h"

#include <gtest/gtest.h>

#include <string>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;

/// Writes each visited item as a short line.
class DescribingVisitor final : public ContextMenuItemInfoVisitor {
public:
    std::string lines;

    void visitAction(const ActionContextMenuItemInfo& item) override
    {
        lines += "action " + item.getText().toUtf8() + (item.isEnabled() ? " enabled " : " disabled ") +
                 std::to_string(item.getActionId()) + "\n";
    }
    void visitToggle(const ToggleContextMenuItemInfo& item) override
    {
        // The enabled state is not part of this line, so for toggles only the byte comparisons
        // cover it.
        lines += "toggle " + item.getText().toUtf8() + " " + std::to_string(item.getActionId()) +
                 (item.isTicked() ? " ticked\n" : "\n");
    }
    void visitSeparator(const SeparatorContextMenuItemInfo&) override { lines += "separator\n"; }
    void visitTitle(const TitleContextMenuItemInfo& item) override { lines += "title " + item.getText().toUtf8() + "\n"; }
};

SmartPtr<ContextMenuInfo> readMenu(const Bytes& bytes, base::core::EndianMode order)
{
    return readAll(bytes, order, [](auto& input) { return SmartPtr(new ContextMenuInfo(input)); });
}

TEST(ContextMenuInfoTest, AnEmptyMenuIsFourZeroBytesAndAToggleItsFields)
{
    for (const auto order : BOTH_ORDERS) {
        EXPECT_EQ(bytesOf(ContextMenuInfo({}), order), (Bytes{0, 0, 0, 0}));
        EXPECT_TRUE(readMenu({0, 0, 0, 0}, order)->getItems().empty());
        // A negative count reads as an empty menu instead of raising an error.
        Bytes negative;
        appendInt32(negative, -3, order);
        EXPECT_TRUE(readMenu(negative, order)->getItems().empty());

        // Twenty bytes: count 1, the kind, text length 2, the two letters, a flag byte, id 7 and a
        // second flag byte.
        Bytes toggle;
        appendInt32(toggle, 1, order);
        appendInt32(toggle, ContextMenuItemInfo::TOGGLE, order);
        appendInt32(toggle, 2, order);
        toggle.insert(toggle.end(), {'O', 'n', 1});
        appendInt32(toggle, 7, order);
        toggle.push_back(1);
        EXPECT_EQ(bytesOf(ContextMenuInfo({new ToggleContextMenuItemInfo("On", true, 7, true)}), order), toggle);
    }
}

TEST(ContextMenuInfoTest, ItemsReadBackInMenuOrderAndVisitByKind)
{
    const ContextMenuInfo menu({new TitleContextMenuItemInfo("Cutoff"), new ActionContextMenuItemInfo("Learn", true, 3),
                                new SeparatorContextMenuItemInfo(),
                                new ToggleContextMenuItemInfo("Lock \xC3\xA9", false, -1, false),
                                new ActionContextMenuItemInfo("Reset", false, 4)});
    for (const auto order : BOTH_ORDERS) {
        const Bytes bytes = bytesOf(menu, order);
        const auto read = readMenu(bytes, order);
        // Writing the menu again also catches lost fields that the visitor leaves out.
        EXPECT_EQ(bytesOf(*read, order), bytes);
        DescribingVisitor visitor;
        for (const auto& item : read->getItems()) {
            item->accept(visitor);
        }
        EXPECT_EQ(visitor.lines, "title Cutoff\naction Learn enabled 3\nseparator\ntoggle Lock \xC3\xA9 -1\n"
                                 "action Reset disabled 4\n");
    }
}

TEST(ContextMenuInfoTest, AnUnknownKindRefusesTheWholeMenu)
{
    Bytes bytes;
    appendInt32(bytes, 2, base::core::EndianMode::BIG);
    appendInt32(bytes, ContextMenuItemInfo::SEPARATOR, base::core::EndianMode::BIG);
    // The valid separator before it does not save the menu: the unknown kind throws out of the
    // constructor.
    appendInt32(bytes, 4, base::core::EndianMode::BIG);
    base::core::MemoryInputStream input(bytes.data(), bytes.size());
    try {
        // Braces are needed here, since parentheses would declare a new variable named input.
        ContextMenuInfo{input};
        FAIL() << "kind 4 was read";
    } catch (const base::core::IOException& error) {
        EXPECT_EQ(error.getMessage().toUtf8(), "Unknown context menu item info kind");
    }
}

} // namespace
} // namespace pluginhost::test
