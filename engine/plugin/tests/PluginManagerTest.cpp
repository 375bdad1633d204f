// Which plug-in host serves a device, and how long a host lives: the key rule of the host processes, the
// in-process host for what may run in the engine, a host process per key that ends with its last device, the
// in-process host that stays, and the computer-keyboard flag on every acquire.
#include "engine/plugin/tests/PluginHostsFixture.h"

#include "engine/plugin/PluginHostProxyProvider.h"
#include "engine/plugin/PluginManager.h"

#include "pluginhost/PluginHost.h"
#include "pluginhost/PluginHostProxy.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>

namespace kst::plugin_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using core::PluginHostProxyProvider;
using core::PluginManager;

// Drives the process-wide plug-in manager through the fixture: a provider is looked up by key,
// devices acquire and release its proxy, and the effects are read from provider lookups, process
// ids and the in-process host's own flag. Manager and provider calls run on the document thread,
// while the in-process host is read on the test thread after its posted work has run. Since the
// manager outlives each test, a test must give back the proxies it acquires from host processes
// and reset the flag it sets.
class PluginManagerTest : public PluginHostsFixture {};

// The inEngine column is a permission, not an order: a row that sets it still gets a host process
// when its bitness or DPI mode differs from the engine's. The suffixes add up in a fixed order,
// -32 before -dpi-aware. No device acquires a proxy here, so the lookups concern providers alone.
TEST_F(PluginManagerTest, AHostProcessIsChosenByGroupBitnessAndDpiModeAndTheEngineHostsWhatMayRunThere)
{
    const struct {
        const char* name;
        bool is64Bit;
        bool dpiAware;
        const char* group;
        bool inEngine;
        const char* key;   // null: the in-process host
    } rows[] = {
        {"64-bit", true, false, "G", false, "G"},
        {"32-bit", false, false, "G", false, "G-32"},
        {"DPI-aware", true, true, "G", false, "G-dpi-aware"},
        {"32-bit DPI-aware", false, true, "G", false, "G-32-dpi-aware"},
        {"no group", true, false, "", false, ""},
        {"may run in the engine", true, false, "G", true, nullptr},
        // The engine's host was not started DPI-aware.
        {"in the engine with another DPI mode", true, true, "H", true, "H-dpi-aware"},
        {"32-bit in the engine", false, false, "H", true, "H-32"},
    };
    onDocumentThread([&] {
        PluginManager& manager = PluginManager::getInstance();
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            const SmartPtr<PluginHostProxyProvider> provider =
                manager.getProviderFor(row.is64Bit, row.dpiAware, String(row.group), row.inEngine);
            if (row.key == nullptr) {
                EXPECT_EQ(provider.get(), &manager.getLocalProvider());
                EXPECT_TRUE(provider->isLocal());
                continue;
            }
            EXPECT_FALSE(provider->isLocal());
            EXPECT_EQ(manager.findRemoteProvider(String(row.key)), provider.get());
            // One provider a key.
            EXPECT_EQ(manager.getProviderFor(row.is64Bit, row.dpiAware, String(row.group), row.inEngine), provider);
        }
    });
}

TEST_F(PluginManagerTest, AHostProcessEndsWithItsLastDeviceAndTheNextDeviceOfItsKeyStartsANewOne)
{
    std::int32_t firstProcess = 0;
    onDocumentThread([&] {
        PluginManager& manager = PluginManager::getInstance();
        const SmartPtr<PluginHostProxyProvider> provider = manager.getProviderFor(true, false, "group", false);
        const SmartPtr<PluginHostProxyProvider> provider32 = manager.getProviderFor(false, false, "group", false);
        auto& first = newDevice(10);
        auto& second = newDevice(11);
        auto& other = newDevice(12);
        const SmartPtr<pluginhost::PluginHostProxy> proxy = provider->acquireProxy(first);
        // Devices of one provider share one proxy, and so one process; the 32-bit provider of the
        // same group has its own.
        EXPECT_EQ(provider->acquireProxy(second), proxy);
        const SmartPtr<pluginhost::PluginHostProxy> proxy32 = provider32->acquireProxy(other);
        firstProcess = proxy->getProcessId();
        EXPECT_NE(proxy32->getProcessId(), firstProcess);
        EXPECT_NE(firstProcess, ::getpid());

        provider->releaseProxy(first);
        EXPECT_NE(manager.findRemoteProvider("group"), nullptr) << "a device is left";
        provider->releaseProxy(second);
        EXPECT_EQ(manager.findRemoteProvider("group"), nullptr);
        // Signal 0 delivers nothing and just tests whether the process id exists. An exited child
        // that nobody has waited for would still be found, so -1 shows that it was reaped too.
        EXPECT_EQ(::kill(firstProcess, 0), -1) << "the host process was shut down and reaped";
        EXPECT_EQ(manager.findRemoteProvider("group-32"), provider32.get());

        const SmartPtr<PluginHostProxyProvider> next = manager.getProviderFor(true, false, "group", false);
        // The old provider is still held by the local pointer, so its address cannot be reused and
        // the comparison is sound.
        EXPECT_NE(next, provider);
        const SmartPtr<pluginhost::PluginHostProxy> nextProxy = next->acquireProxy(first);
        EXPECT_NE(nextProxy->getProcessId(), firstProcess);
        next->releaseProxy(first);
        provider32->releaseProxy(other);
        EXPECT_EQ(manager.findRemoteProvider("group-32"), nullptr);
    });
}

TEST_F(PluginManagerTest, TheInProcessHostStaysWithoutDevicesAndHearsTheKeyboardFlagOnEveryAcquire)
{
    onDocumentThread([&] {
        PluginManager& manager = PluginManager::getInstance();
        auto& local = manager.getLocalProvider();
        auto& device = newDevice(10);
        const SmartPtr<pluginhost::PluginHostProxy> proxy = local.acquireProxy(device);
        EXPECT_EQ(proxy->getProcessId(), ::getpid());
        local.releaseProxy(device);
        // Unlike the host process above, the proxy stays with its provider after the last release.
        EXPECT_EQ(local.getProxy(), proxy.get());
        manager.setIsComputerKeyboardNoteInputEnabled(true);
        EXPECT_TRUE(local.isComputerKeyboardNoteInputEnabled());
        // A host process made now takes the flag; it has no proxy to tell yet.
        EXPECT_TRUE(dynamic_cast<core::MultiDevicePluginHostProxyProvider&>(
                        *manager.getProviderFor(true, false, "keyboard", false))
                        .isComputerKeyboardNoteInputEnabled());
    });
    // The flag reaches the host through work posted to the main thread, so the loop must run
    // before the host is asked.
    runPosted();
    ASSERT_TRUE(sHost->isComputerKeyboardNoteInputEnabled());
    for (int acquire = 0; acquire < 2; ++acquire) {
        SCOPED_TRACE(acquire);
        // Clears the flag in the host itself, past the manager, which still holds true. With no
        // further change made through the manager, the acquire below is what has to bring it back.
        sHost->setComputerKeyboardNoteInputEnabled(false);
        onDocumentThread([&] {
            auto& local = PluginManager::getInstance().getLocalProvider();
            auto& device = newDevice(20 + acquire);
            local.acquireProxy(device);
            local.releaseProxy(device);
        });
        runPosted();
        EXPECT_TRUE(sHost->isComputerKeyboardNoteInputEnabled());
    }
    // No device holds the proxy now, yet the change still reaches the host. It also puts the
    // shared manager back to false for later tests.
    onDocumentThread([&] { PluginManager::getInstance().setIsComputerKeyboardNoteInputEnabled(false); });
    runPosted();
    EXPECT_FALSE(sHost->isComputerKeyboardNoteInputEnabled());
}

} // namespace
} // namespace kst::plugin_test
