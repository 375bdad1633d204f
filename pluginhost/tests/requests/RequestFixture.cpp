/*
 * Sets up and tears down an in-process plug-in host for request tests and records what it sends
 * back. A test writes a fixture file, hands its path to create(), which sends the request through
 * the proxy and runs the posted work, and then reads the recorded replies or the instance. Replies
 * and errors share one mutex, and readers get copies.
 */
#include "pluginhost/tests/requests/RequestFixture.h"

#include "pluginhost/PluginHostNotification.h"
#include "pluginhost/PluginHostReply.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace pluginhost::test {

ScriptedPluginApi RequestFixture::sApi(PluginApi::VST2);

void RecordedReplies::onReply(const base::core::SmartPtr<PluginHostReply>& reply)
{
    const std::lock_guard<std::mutex> lock(mLock);
    mReplies.push_back(reply);
}

void RecordedReplies::onError(const base::core::String& message)
{
    const std::lock_guard<std::mutex> lock(mLock);
    mErrors.push_back(message.toUtf8());
}

std::vector<base::core::SmartPtr<PluginHostReply>> RecordedReplies::replies()
{
    const std::lock_guard<std::mutex> lock(mLock);
    return mReplies;
}

std::vector<std::string> RecordedReplies::errors()
{
    const std::lock_guard<std::mutex> lock(mLock);
    return mErrors;
}

std::size_t RecordedReplies::count()
{
    const std::lock_guard<std::mutex> lock(mLock);
    return mReplies.size() + mErrors.size();
}

void CountedNotifications::onNotifications(const base::core::SmartPtr<PluginNotifications>& notifications)
{
    texts.push_back(notifications->toString().toUtf8());
}

RequestFixture::RequestFixture() : mNotifications(new CountedNotifications())
{
    PluginApi::install(sApi);
    char pattern[] = "/tmp/pluginhost-requests-XXXXXX";
    // mkdtemp fills in the X's inside the array it is given, so the pattern is a writable local
    // and not a literal.
    mDirectory = ::mkdtemp(pattern);
    mProxy = new LocalPluginHostProxy(*mHost);
}

RequestFixture::~RequestFixture()
{
    runPosted();
    // Walks a copy of the list, since remove() changes the registry during the loop.
    for (const auto& object : std::vector(mHost->getInstanceRegistry().getObjects())) {
        mHost->getInstanceRegistry().remove(object->getInstanceId());
    }
    mHost->unloadAllPlugins();
    mProxy = nullptr;
    std::filesystem::remove_all(mDirectory);
}

std::string RequestFixture::writePlugin(const std::string& name, const std::string& lines)
{
    const std::string path = mDirectory + "/" + name;
    // The temporary stream closes at the end of this statement, so the file is written out before
    // its path is returned.
    std::ofstream(path) << lines;
    return path;
}

std::int32_t RequestFixture::create(const std::string& path, const base::core::SmartPtr<RecordedReplies>& replies,
                                    const std::string& initialState)
{
    const std::int32_t id = mProxy->createPluginInstance(PluginApi::VST2, path.c_str(), {}, initialState.c_str(),
                                                         replies, mNotifications);
    runPosted();
    return id;
}

FixturePluginInstance* RequestFixture::instance(std::int32_t instanceId)
{
    // The cast is unchecked: the id must belong to an instance of the scripted API. Null stays
    // null.
    return static_cast<FixturePluginInstance*>(mHost->findInstance(instanceId));
}

} // namespace pluginhost::test
