// The editor view of a VST 3 instance: made lazily, attached to the plug-in window's content area as an X11
// child ("X11EmbedWindowID" with the area's window id), sized, given keys, wheel, focus and content scale, and
// resized from any thread the plug-in asks from; and the parameter context menus, whose host items the front end
// supplies while the main thread waits.
#include "pluginhost/vst3/Vst3PluginInstance.h"

#include "base/core/OutputStream.h"
#include "base/core/Semaphore.h"
#include "base/core/System.h"
#include "pluginhost/CocoaPluginHost.h"
#include "pluginhost/ContextMenuInfo.h"
#include "pluginhost/MacPluginWindow.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginHostNotification.h"
#include "pluginhost/PluginParameterInfo.h"
#include "pluginhost/PluginWindow.h"
#include "pluginhost/vst3/Vst3Host.h"
#include "pluginhost/vst3/Vst3ParameterContextMenu.h"
#include "pluginhost/vst3/Vst3RunLoop.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

namespace pluginhost {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr std::int32_t MIN_VIEW_SIZE = 10;
constexpr std::int32_t MAX_VIEW_SIZE = 16000;
/// How often a plug-in thread waiting for its menu looks whether the instance closed or the main loop stopped.
constexpr double MENU_WAIT_SLICE_SECONDS = 0.05;

std::atomic<double> contextMenuAnswerBound{10.0};

ViewRect rectangle(std::int32_t width, std::int32_t height)
{
    return ViewRect{0, 0, width, height};
}

} // namespace

bool Vst3PluginInstance::createView()
{
    IPlugView* view = mController->createView(kEditorViewType);
    if (!view) {
        view = mController->createView(nullptr);
    }
    if (!view) {
        view = queryVst3Interface<IPlugView>(mController.get());
    }
    if (!view) {
        view = queryVst3Interface<IPlugView>(mComponent.get());
    }
    if (!view) {
        return false;
    }
    view->setFrame(static_cast<IPlugFrame*>(mVst3Host));
    mContentScale.reset(queryVst3Interface<IPlugViewContentScaleSupport>(view));
    IPlugView* previous = nullptr;
    {
        const std::lock_guard<std::recursive_mutex> lock(mVst3Host->getLock());
        previous = mView.take();
        mView.reset(view);
    }
    if (previous) {
        previous->release();
    }
    return true;
}

void Vst3PluginInstance::createEditorView()
{
    if (!mView && mController) {
        createView();
    }
}

bool Vst3PluginInstance::hasEditor()
{
    if (!mController) {
        return false;
    }
    createEditorView();
    return static_cast<bool>(mView);
}

bool Vst3PluginInstance::supportsViewDpiScaling()
{
    createEditorView();
    return static_cast<bool>(mContentScale);
}

bool Vst3PluginInstance::canResizeEditor()
{
    return mView && mView->canResize() == kResultTrue;
}

bool Vst3PluginInstance::constrainEditorSizeQuery(std::int32_t& width, std::int32_t& height)
{
    if (!mView) {
        return false;
    }
    ViewRect rect = rectangle(width, height);
    if (mView->checkSizeConstraint(&rect) != kResultTrue) {
        return false;
    }
    width = rect.right;
    height = rect.bottom;
    return true;
}

void Vst3PluginInstance::constrainEditorSize(PluginEditorSize& size)
{
    if (!mView) {
        return;
    }
    ViewRect rect = rectangle(size.width, size.height);
    if (mView->checkSizeConstraint(&rect) != kResultTrue || mView->canResize() == kResultFalse) {
        mView->getSize(&rect);
    }
    size = {rect.right - rect.left, rect.bottom - rect.top};
}

void Vst3PluginInstance::attachEditor()
{
    if (mView && mWindow) {
        mView->attached(mWindow->getParentView(), kPlatformTypeX11EmbedWindowID);
    }
}

bool Vst3PluginInstance::getPluginSize(PluginEditorSize& size)
{
    if (!mView) {
        return false;
    }
    ViewRect rect{};
    if (logUnexpectedResult(mView->getSize(&rect), "Vst3PluginInstance::getPluginSize") != kResultOk) {
        return false;
    }
    const std::int32_t width = rect.right - rect.left;
    const std::int32_t height = rect.bottom - rect.top;
    if (width < MIN_VIEW_SIZE || width > MAX_VIEW_SIZE || height < MIN_VIEW_SIZE || height > MAX_VIEW_SIZE) {
        base::core::System::getErrorStream()->println("IPlugView::getSize returned invalid size: " +
                                                      base::core::String::valueOf(width) + ", " +
                                                      base::core::String::valueOf(height));
        return false;
    }
    size = {width, height};
    return true;
}

bool Vst3PluginInstance::resizePlugin(std::int32_t width, std::int32_t height)
{
    if (!mView) {
        return false;
    }
    ViewRect rect = rectangle(width, height);
    return logUnexpectedResult(mView->onSize(&rect), "Vst3PluginInstance::resizePlugin") == kResultOk;
}

void Vst3PluginInstance::setEditorSize(std::int32_t width, std::int32_t height)
{
    if (mView) {
        ViewRect rect = rectangle(width, height);
        mView->onSize(&rect);
    }
}

void Vst3PluginInstance::setContentScaleFactor(float factor)
{
    if (mContentScale) {
        mContentScale->setContentScaleFactor(factor);
    }
}

int16 Vst3PluginInstance::translateModifiers(std::int32_t modifiers) noexcept
{
    int16 translated = 0;
    if (modifiers & PluginEditorEvent::SHIFT) {
        translated |= kShiftKey;
    }
    if (modifiers & PluginEditorEvent::CONTROL) {
        translated |= kControlKey;
    }
    if (modifiers & PluginEditorEvent::COMMAND) {
        translated |= kCommandKey;
    }
    if (modifiers & PluginEditorEvent::OPTION) {
        translated |= kAlternateKey;
    }
    return translated;
}

void Vst3PluginInstance::mouseWheel(const PluginEditorEvent& event)
{
    if (mView) {
        mView->onWheel(event.wheelDistance);
    }
}

void Vst3PluginInstance::keyDown(const PluginEditorEvent& event)
{
    if (mView) {
        mView->onKeyDown(event.key, event.keyCode, translateModifiers(event.modifiers));
    }
}

void Vst3PluginInstance::keyUp(const PluginEditorEvent& event)
{
    if (mView) {
        mView->onKeyUp(event.key, event.keyCode, translateModifiers(event.modifiers));
    }
}

void Vst3PluginInstance::setEditorFocus(bool focus)
{
    if (mView) {
        mView->onFocus(focus);
    }
}

void Vst3PluginInstance::closeEditor()
{
    if (mView) {
        if (mWindow) {
            mView->removed();
        }
        // What the view left on the main loop goes with it.
        mVst3Host->getRunLoop().removeAll();
        // Taken out under the host object's lock, so that a resizeView on a plug-in thread has either finished
        // with it or finds it gone; released outside it, as the view's end may wait for such a thread.
        IPlugView* view = nullptr;
        {
            const std::lock_guard<std::recursive_mutex> lock(mVst3Host->getLock());
            view = mView.take();
        }
        view->release();
    }
    mContentScale.reset();
    // The audio side's editor-open flag goes with the window.
    dropWindow();
}

base::core::SmartPtr<Vst3PluginInstance> Vst3PluginInstance::retainUnlessReleased()
{
    // A last release that runs is held up by the host object's lock in its detach: it is not ours to keep.
    base::core::SmartPtr<PluginInstance> held = PluginInstance::retainUnlessReleased();
    return base::core::SmartPtr<Vst3PluginInstance>::adopt(static_cast<Vst3PluginInstance*>(held.release()));
}

void Vst3PluginInstance::requestWindowResize(std::int32_t width, std::int32_t height)
{
    if (mHost != nullptr && !mHost->isMainThread()) {
        const base::core::SmartPtr<Vst3PluginInstance> self = retainUnlessReleased();
        if (self) {
            runOnPluginHostMainThread([self, width, height] {
                if (self->getProcessingState() != CLOSED) {
                    self->requestWindowResize(width, height);
                }
            });
        }
        return;
    }
    if (!mWindow) {
        return;
    }
    setHostResizingWindow(true);
    mWindow->setContentSize({width, height});
    setHostResizingWindow(false);
}

void Vst3PluginInstance::setContextMenuAnswerBound(double seconds) noexcept
{
    contextMenuAnswerBound.store(seconds);
}

double Vst3PluginInstance::getContextMenuAnswerBound() noexcept
{
    return contextMenuAnswerBound.load();
}

IContextMenu* Vst3PluginInstance::createParameterContextMenu(ParamID id)
{
    if (mHost != nullptr && !mHost->isMainThread()) {
        return createParameterContextMenuFromPluginThread(id);
    }
    return buildParameterContextMenu(id);
}

IContextMenu* Vst3PluginInstance::buildParameterContextMenu(ParamID id)
{
    auto* menu = new Vst3ParameterContextMenu(*mVst3Host, id);
    const PluginParameterInfo* parameter = findParameterById(id);
    // Without a sink nothing reaches the front end, and no answer would come.
    if (parameter == nullptr || mHost == nullptr || getNotificationSink() == nullptr || !isReady()) {
        return menu;
    }
    mHost->expectContextMenu(getInstanceId());
    sendNotification(new CreateParameterContextMenuNotification(parameter->getListPosition()));
    flushNotifications();
    base::core::SmartPtr<ContextMenuInfo> items;
    const double bound = getContextMenuAnswerBound();
    if (!mHost->waitForContextMenu(bound, items)) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "No context menu from the front end within %g s for parameter %u; the menu has the plug-in's "
                      "items only",
                      bound, static_cast<unsigned>(id));
        PluginHost::log(line);
        return menu;
    }
    Vst3ParameterContextMenuBuilder builder(*menu);
    for (const auto& item : items->getItems()) {
        item->accept(builder);
    }
    return menu;
}

namespace {

/// A plug-in thread's wait for a menu made on the main thread. Finished once: by the made menu, or with none when
/// the posted work is dropped unrun, the instance closes or the main loop stops; a menu that comes after the
/// waiter gave up is released.
class MenuHandover {
public:
    void finish(IContextMenu* menu)
    {
        {
            const std::lock_guard<std::mutex> lock(mLock);
            if (!mFinished) {
                mFinished = true;
                mMenu = menu;
                menu = nullptr;
            }
        }
        if (menu) {
            menu->release();
            return;
        }
        mDone.signal();
    }
    bool isFinished()
    {
        const std::lock_guard<std::mutex> lock(mLock);
        return mFinished;
    }
    bool wait(double seconds) { return mDone.wait(seconds); }
    IContextMenu* take()
    {
        const std::lock_guard<std::mutex> lock(mLock);
        return std::exchange(mMenu, nullptr);
    }

private:
    std::mutex mLock;
    bool mFinished = false;
    IContextMenu* mMenu = nullptr;
    base::core::Semaphore mDone;
};

/// Goes with the last copy of the posted work: work dropped unrun finishes the wait with no menu.
class HandoverRelease {
public:
    explicit HandoverRelease(std::shared_ptr<MenuHandover> handover) : mHandover(std::move(handover)) {}
    HandoverRelease(const HandoverRelease&) = delete;
    HandoverRelease& operator=(const HandoverRelease&) = delete;
    ~HandoverRelease() { mHandover->finish(nullptr); }

private:
    std::shared_ptr<MenuHandover> mHandover;
};

} // namespace

IContextMenu* Vst3PluginInstance::createParameterContextMenuFromPluginThread(ParamID id)
{
    const base::core::SmartPtr<Vst3PluginInstance> self = retainUnlessReleased();
    if (!self) {
        return nullptr;
    }
    const auto handover = std::make_shared<MenuHandover>();
    {
        auto release = std::make_shared<HandoverRelease>(handover);
        runOnPluginHostMainThread([self, id, handover, release] {
            if (self->getProcessingState() != CLOSED && !handover->isFinished()) {
                handover->finish(self->buildParameterContextMenu(id));
            }
        });
    }
    PluginHost* host = mHost;
    while (!handover->wait(MENU_WAIT_SLICE_SECONDS)) {
        if (getProcessingState() == CLOSED || host->isMainLoopStopping()) {
            handover->finish(nullptr);
        }
    }
    return handover->take();
}

void Vst3PluginInstance::showParameterContextMenu(ParamID id, std::int32_t x, std::int32_t y)
{
    if (mHost != nullptr && !mHost->isMainThread()) {
        if (const base::core::SmartPtr<Vst3PluginInstance> self = retainUnlessReleased()) {
            runOnPluginHostMainThread([self, id, x, y] {
                if (self->getProcessingState() != CLOSED) {
                    self->showParameterContextMenu(id, x, y);
                }
            });
        }
        return;
    }
    const PluginParameterInfo* parameter = findParameterById(id);
    if (parameter == nullptr) {
        return;
    }
    // The point is an offset from the window's top left, y downwards; the window layer's frame has its origin at
    // the bottom left, y upwards, as the window's position reports have.
    std::int32_t screenX = x;
    std::int32_t screenY = -y;
    const auto* window = dynamic_cast<const MacPluginWindow*>(mWindow.get());
    if (window != nullptr && window->getCocoaWindow() != nullptr) {
        const platform::NSRect frame = window->getCocoaWindow()->frame();
        screenX = static_cast<std::int32_t>(x + frame.origin.x);
        screenY = static_cast<std::int32_t>(static_cast<std::int32_t>(frame.origin.y) + frame.size.height) - y;
    }
    sendNotification(new ShowParameterContextMenuNotification(parameter->getListPosition(), screenX, screenY));
}

void Vst3PluginInstance::invokeClientParameterAction(ParamID id, std::int32_t actionId)
{
    if (mHost != nullptr && !mHost->isMainThread()) {
        if (const base::core::SmartPtr<Vst3PluginInstance> self = retainUnlessReleased()) {
            runOnPluginHostMainThread([self, id, actionId] {
                if (self->getProcessingState() != CLOSED) {
                    self->invokeClientParameterAction(id, actionId);
                }
            });
        }
        return;
    }
    const PluginParameterInfo* parameter = findParameterById(id);
    if (parameter != nullptr) {
        sendNotification(new InvokeParameterMenuItemActionNotification(parameter->getListPosition(), actionId));
    }
}

} // namespace pluginhost
