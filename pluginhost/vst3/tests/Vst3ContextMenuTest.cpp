// The host's context menus of a VST 3 plug-in's parameters: asked of the front end on the main thread (and for a
// plug-in thread, which waits), built from its items, extended and popped up by the plug-in, their commands and
// their end reported back; the bounded wait for the answer; the two debug actions.
#include "platform/appkit/HeadlessWindowBackend.h"
#include "pluginhost/CocoaPluginHost.h"
#include "pluginhost/MacPluginWindow.h"
#include "pluginhost/vst3/tests/Vst3ContextMenuFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace Steinberg;
using namespace Steinberg::Vst;

// The action's id, 5, is the number the host later reports when that item is invoked, and its
// false makes the item disabled, which the first test sees as flag 2.
SmartPtr<ContextMenuInfo> frontEndMenu(const std::string& text = "Map to macro")
{
    return new ContextMenuInfo({new TitleContextMenuItemInfo("Cutoff"), new ActionContextMenuItemInfo(text.c_str(), false, 5),
                                new SeparatorContextMenuItemInfo(), new ToggleContextMenuItemInfo("Show automation", true, 6, true)});
}

// Narrows unit by unit, so the result is right for ASCII text only. The loop ends at the
// terminating zero and relies on item.name holding one, also when the name was cut to fit.
std::string name(const IContextMenu::Item& item)
{
    std::string narrow;
    for (const char16_t* unit = item.name; *unit; ++unit) {
        narrow += static_cast<char>(*unit);
    }
    return narrow;
}

class Vst3ContextMenuTest : public Vst3ContextMenuFixture {
protected:
    // The bound is static and outlives the fixture, so each test ends by setting it to 10 seconds.
    // Being in the destructor, this also happens after a failed ASSERT leaves a test early;
    // without it the 0.2 seconds of one test would hold for those after it.
    ~Vst3ContextMenuTest() override { Vst3PluginInstance::setContextMenuAnswerBound(10.0); }
};

TEST_F(Vst3ContextMenuTest, theFrontEndsItemsBecomeTheMenuAndItsCommandsAndEndAreReported)
{
    SmartPtr<Vst3PluginInstance> made = ready();
    // 200 characters are more than an item's name field of 128 units can hold, which sets up the
    // truncation check below.
    mMenuSink->answerWith(frontEndMenu(std::string(200, 'x')));
    IContextMenu* menu = nullptr;
    // The sink answers from a thread of its own, so the answer can arrive while this call is still
    // waiting for it.
    asAction([&] { menu = askForMenu(*made, 7); });
    ASSERT_NE(menu, nullptr);
    // The notification carries the parameter's position in the list, not its id: parameter 7 is at
    // position 0.
    EXPECT_THAT(mMenuSink->texts(), ElementsAre("CreateParameterContextMenuNotification(0)"));
    ASSERT_EQ(menu->getItemCount(), 4);
    std::vector<int32> flags;
    std::vector<bool> targets;
    for (int32 index = 0; index < 4; ++index) {
        IContextMenu::Item item{};
        IContextMenuTarget* target = nullptr;
        ASSERT_EQ(menu->getItem(index, item, &target), kResultOk);
        flags.push_back(item.flags);
        targets.push_back(target != nullptr);
        EXPECT_EQ(item.tag, 0);
    }
    // In item order: the title and the separator both get 1 (kIsSeparator), the disabled action 2
    // (kIsDisabled) and the checked toggle 4 (kIsChecked).
    EXPECT_THAT(flags, ElementsAre(1, 2, 1, 4));
    // Title and separator can't be invoked, so they come without a target.
    EXPECT_THAT(targets, ElementsAre(false, true, false, true));
    IContextMenu::Item item{};
    IContextMenuTarget* target = nullptr;
    menu->getItem(1, item, &target);
    // 127 units of text and the terminating zero fill the 128.
    EXPECT_EQ(std::u16string(item.name).size(), 127u);
    // A null target pointer is accepted, and target keeps the action's target from the call
    // before, which is executed further down.
    menu->getItem(0, item, nullptr);
    EXPECT_EQ(name(item), "Cutoff");

    IContextMenu::Item untouched{};
    untouched.tag = 99;
    // The valid indexes are 0 to 3, so these are the nearest ones outside; the tag of 99 shows
    // that a refused call leaves the caller's item as it was.
    for (const int32 outside : {-1, 4}) {
        EXPECT_EQ(menu->getItem(outside, untouched, &target), kInvalidArgument);
        EXPECT_EQ(untouched.tag, 99);
    }
    EXPECT_EQ(menu->removeItem(item, target), kNotImplemented);
    EXPECT_EQ(menu->getItemCount(), 4);
    IContextMenu::Item own{};
    // 13 characters and the terminating zero.
    std::copy_n(u"Plug-in's own", 14, own.name);
    EXPECT_EQ(menu->addItem(own, nullptr), kResultOk);
    EXPECT_EQ(menu->getItemCount(), 5);

    mMenuSink->clear();
    asAction([&] {
        // The tag passed in has no effect: 123 and 0 both report the item's own id, 5.
        target->executeMenuItem(123);
        target->executeMenuItem(0);
        // Releasing the menu is what reports its end, as an invocation with -1.
        menu->release();
    });
    EXPECT_THAT(mMenuSink->texts(), ElementsAre("InvokeParameterMenuItemActionNotification(0,5)",
                                                "InvokeParameterMenuItemActionNotification(0,5)",
                                                "InvokeParameterMenuItemActionNotification(0,-1)"));
    retire(made);
}

TEST_F(Vst3ContextMenuTest, anUnknownParameterGetsAnEmptyMenuAndTheFrontEndHearsNothing)
{
    SmartPtr<Vst3PluginInstance> made = ready();
    mMenuSink->answerWith(frontEndMenu());
    asAction([&] {
        // The instance has parameters 7 and 1001 only. The sink would answer a request, so the
        // empty menu shows that none was sent; popup and release succeed but stay silent too.
        IContextMenu* menu = askForMenu(*made, 4242);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->getItemCount(), 0);
        EXPECT_EQ(menu->popup(1, 2), kResultOk);
        menu->release();
    });
    EXPECT_THAT(mMenuSink->texts(), IsEmpty());
    // Without a parameter id there is no menu at all, unlike the empty one for an unknown id.
    EXPECT_EQ(static_cast<IComponentHandler3*>(made->getVst3Host())->createContextMenu(nullptr, nullptr), nullptr);
    retire(made);
}

TEST_F(Vst3ContextMenuTest, popupReportsTheScreenPointOfTheWindowFrame)
{
    SmartPtr<Vst3PluginInstance> made = ready();
    mMenuSink->answerWith(frontEndMenu());
    IContextMenu* menu = nullptr;
    asAction([&] {
        menu = askForMenu(*made, 1001);
        menu->popup(10, 20);
    });
    // Parameter 1001 is at list position 1. The y value changes sign because the plug-in counts
    // downwards and the reported point upwards: 20 becomes -20.
    EXPECT_THAT(mMenuSink->texts(), ElementsAre("CreateParameterContextMenuNotification(1)",
                                                "ShowParameterContextMenuNotification(1, 10, -20)"))
        << "without a window the point is the screen's";

    auto application = std::make_unique<CocoaPluginHostApplication>(*mHost);
    application->application().setBackend(std::make_unique<platform::HeadlessWindowBackend>());
    made->openEditor(0, "Editor", true, 0, 0, false, 0, 0, 0, 0, 1920, 1080);
    auto* window = dynamic_cast<MacPluginWindow*>(made->getWindow());
    ASSERT_NE(window, nullptr);
    // The fractions show how the point is rounded. x is 100.7 + 10 = 110.7, reported as 110; the
    // frame's top edge is 200.2 + 300.6 = 500.8, and 20 below it is 480.8, reported as 480.
    window->getCocoaWindow()->setFrame({{100.7, 200.2}, {400.0, 300.6}}, false);
    mMenuSink->clear();
    asAction([&] {
        // The same menu may be popped up again, and its place is worked out anew from the window
        // that is open now.
        menu->popup(10, 20);
        menu->release();
    });
    EXPECT_THAT(mMenuSink->texts(), ElementsAre("ShowParameterContextMenuNotification(1, 110, 480)",
                                                "InvokeParameterMenuItemActionNotification(1,-1)"));
    made->closeEditor();
    retire(made);
}

TEST_F(Vst3ContextMenuTest, aPluginThreadWaitsForTheMenuTheMainThreadBuildsAndIsReleasedWhenTheInstanceCloses)
{
    SmartPtr<Vst3PluginInstance> made = ready();
    mMenuSink->answerWith(frontEndMenu());
    std::atomic<IContextMenu*> received{nullptr};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        received = askForMenu(*made, 7);
        returned = true;
    });
    // The worker's call returns only after the main thread has run the work it posted, so joining
    // before this loop would deadlock. received is stored before returned, so it is set once the
    // loop ends.
    while (!returned) {
        runPosted();
    }
    worker.join();
    ASSERT_NE(received.load(), nullptr);
    EXPECT_EQ(received.load()->getItemCount(), 4);
    EXPECT_THAT(mMenuSink->texts(), ElementsAre("CreateParameterContextMenuNotification(0)"));
    // A release away from the main thread posts the report of the menu's end, which then needs
    // runPosted to go out.
    std::thread([&] { received.load()->release(); }).join();
    runPosted();
    asAction([] {});
    EXPECT_THAT(mMenuSink->texts(), ElementsAre("CreateParameterContextMenuNotification(0)",
                                                "InvokeParameterMenuItemActionNotification(0,-1)"))
        << "the end, posted from the plug-in thread";

    mMenuSink->clear();
    returned = false;
    std::thread blocked([&] {
        received = askForMenu(*made, 7);
        returned = true;
    });
    // No posted work is run before the join, so closing the instance is what lets the thread go,
    // with a null menu.
    made->setProcessingState(PluginInstance::CLOSED);
    blocked.join();
    EXPECT_EQ(received.load(), nullptr);
    runPosted();
    EXPECT_THAT(mMenuSink->texts(), IsEmpty()) << "the posted work finds the instance closed";
    retire(made);

    made = ready();
    std::thread stopped([&] { received = askForMenu(*made, 7); });
    // This time the instance is still open while the thread waits; the stop alone has to end the
    // wait.
    mHost->stopMainLoop();
    stopped.join();
    EXPECT_EQ(received.load(), nullptr) << "released when the main loop stops";
    made->setProcessingState(PluginInstance::CLOSED);
    // The first run takes the stop; the next runs the work the stop left, which lets the instance go.
    runPosted();
    runPosted();
    retire(made);
}

TEST_F(Vst3ContextMenuTest, withoutAnAnswerInTimeTheMenuIsEmptyAndALateOrForeignAnswerFillsNoOtherMenu)
{
    Vst3PluginInstance::setContextMenuAnswerBound(0.2);
    // No answer is set, so the sink records the notification and sends nothing back.
    SmartPtr<Vst3PluginInstance> made = ready();
    IContextMenu* menu = nullptr;
    startCapture();
    asAction([&] { menu = askForMenu(*made, 7); });
    EXPECT_THAT(stopCapture().first,
                HasSubstr("No context menu from the front end within 0.2 s for parameter 7; the menu has the "
                          "plug-in's items only"));
    // Giving up still yields a menu, empty but not null, that the plug-in can fill and must
    // release.
    EXPECT_EQ(menu->getItemCount(), 0);
    menu->release();

    // Late, for the menu that gave up; then the next menu's answer is another instance's.
    CreatedContextMenuRequest(1, frontEndMenu()).performOnMainThread(*mHost);
    // The answer names instance 2 while the menu belongs to instance 1, so this wait runs out as
    // well.
    mMenuSink->answerWith(new ContextMenuInfo({new TitleContextMenuItemInfo("Other")}), 2);
    startCapture();
    asAction([&] { menu = askForMenu(*made, 7); });
    stopCapture();
    EXPECT_EQ(menu->getItemCount(), 0) << "neither the late answer nor the other instance's";
    menu->release();

    // Back to instance 1, the default. A count of exactly one shows that the two rejected answers
    // left nothing behind and that a timeout doesn't stop later menus from being filled.
    mMenuSink->answerWith(new ContextMenuInfo({new ActionContextMenuItemInfo("Now", true, 9)}));
    asAction([&] { menu = askForMenu(*made, 7); });
    ASSERT_EQ(menu->getItemCount(), 1);
    IContextMenu::Item item{};
    menu->getItem(0, item, nullptr);
    EXPECT_EQ(name(item), "Now");
    asAction([&] { menu->release(); });
    retire(made);
}

TEST_F(Vst3ContextMenuTest, theDebugActionsShowOrInvokeTheFirstParametersMenuThenReleaseIt)
{
    SmartPtr<Vst3PluginInstance> made = ready();
    mMenuSink->answerWith(frontEndMenu());
    // The action asks for the menu of list position 0, pops it up at 0, 0 and releases it, so all
    // three notifications come from one call.
    asAction([&] { made->invokeDebugAction("show-first-param-context-menu"); });
    EXPECT_THAT(mMenuSink->texts(), ElementsAre("CreateParameterContextMenuNotification(0)",
                                                "ShowParameterContextMenuNotification(0, 0, 0)",
                                                "InvokeParameterMenuItemActionNotification(0,-1)"));
    mMenuSink->clear();
    // The invocable item comes first here, because the first item of frontEndMenu is a title,
    // which has no target. Its id, 31, is the one expected below, and no Show notification comes,
    // as the menu isn't popped up.
    mMenuSink->answerWith(new ContextMenuInfo({new ActionContextMenuItemInfo("First", true, 31), new SeparatorContextMenuItemInfo()}));
    asAction([&] { made->invokeDebugAction("invoke-first-item-in-first-param-context-menu"); });
    EXPECT_THAT(mMenuSink->texts(), ElementsAre("CreateParameterContextMenuNotification(0)",
                                                "InvokeParameterMenuItemActionNotification(0,31)",
                                                "InvokeParameterMenuItemActionNotification(0,-1)"));
    retire(made);
}

} // namespace
} // namespace pluginhost::test
