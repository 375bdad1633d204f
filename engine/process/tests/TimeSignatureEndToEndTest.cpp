// The time signature between the scripted front end and the engine executable over real TCP: the front end sets the
// transport's time signature to 7/8 written 2+2+3, and the transport counts its bars in it from the next block on, as
// the launch-quantisation phase it publishes in the project's shared memory shows: at beat 5 a bar of 4 beats is a
// quarter through, one of 3.5 beats three sevenths.
#include "engine/process/EngineConfiguration.h"
#include "engine/process/tests/ConfigurationModel.h"
#include "engine/process/tests/ProjectDocument.h"
#include "engine/process/tests/ReceivedLines.h"

#include "engine/model/core/TimeSignatureValueAtomBase.h"

#include "tools/frontend/DocumentFiles.h"
#include "tools/frontend/EngineHarness.h"
#include "tools/frontend/RecordBuilder.h"
#include "tools/frontend/ServedProjects.h"

#include "base/core/SharedMemoryClient.h"

#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;
using namespace std::chrono_literals;

constexpr auto SIGNATURE_PATIENCE = 20s;
constexpr std::int32_t SIGNATURE_DOCUMENT_ID = 1;
constexpr std::int32_t SIGNATURE_PROJECT_ID = 7;
/// Where the transport's two doubles (audible position, launch-quantisation phase) lie in the shared memory.
constexpr std::int32_t TRANSPORT_SLOT = 64;
constexpr double START_BEATS = 5.0;
/// 2+2+3 over 8, in sixteenth-note ticks.
constexpr std::uint32_t SEVEN_EIGHT = (2u << 26) | (2u << 20) | (3u << 14) | (3u << 4) | 4u;

template <typename Definition, typename Value>
void setMember(ModelObject& object, const char* name, Value value)
{
    dynamic_cast<Definition&>(*object.getClassDefinition()->getMember(base::core::String(name)))
        .setValueSilently(object, value);
}

class TimeSignatureEndToEndTest : public ::testing::Test {
protected:
    ~TimeSignatureEndToEndTest() override = default;

    void start()
    {
        setMember<orrery::core::StringAttributeDefinition>(*mDocument, "engine_shared_memory_name",
                                                           base::core::String(("signature-" + std::to_string(::getpid())).c_str()));
        setMember<orrery::core::Int32AttributeDefinition>(*mDocument, "engine_shared_memory_block_size", 256);
        setMember<orrery::core::Int32AttributeDefinition>(*mDocument, "engine_shared_memory_num_initial_blocks", 4);
        mSharedMemory = frontend::createProjectSharedMemory(*mDocument);
        ASSERT_TRUE(mSharedMemory);
        ModelObject& transport = *process_test::singleRelationship(*mDocument, "transport").getValue(*mDocument);
        setMember<orrery::core::DoubleAttributeDefinition>(transport, "playback_start_time", START_BEATS);
        SmartPtr<ModelObject> helper = newObject("kestrel_core.engine_shared_memory_helper");
        setMember<orrery::core::Int32AttributeDefinition>(*helper, "shared_memory_id", TRANSPORT_SLOT);
        process_test::singleRelationship(transport, "engine_shared_memory_helper").replaceValue(transport, helper.get());
        mSignature = process_test::singleRelationship(transport, "time_signature").getValue(transport);
        if (mSignature == nullptr) {
            SmartPtr<ModelObject> signature = newObject("kestrel_core.time_signature_value_atom");
            process_test::singleRelationship(transport, "time_signature").replaceValue(transport, signature.get());
            mSignature = signature.get();
        }

        mConfiguration = frontend::readDocumentFile(*mModel, ENGINE_PROCESS_DEMO_CONFIGURATION);
        mConfiguration->setObjectId(SIGNATURE_DOCUMENT_ID);
        mHarness.startEngine((std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                              ENGINE_PROCESS_ENGINE_PROGRAM).string(),
                             {std::to_string(mHarness.getPort())});
        ASSERT_TRUE(mHarness.acceptMidiProvider(SIGNATURE_PATIENCE)) << mHarness.getErrors();
        mConfigurationConnection = mHarness.acceptConfiguration(SIGNATURE_PATIENCE);
        ASSERT_TRUE(mConfigurationConnection) << mHarness.getErrors();
        mConfigurationConnection->serveLogin(*mConfiguration);
        mConfigurationConnection->send(
            *frontend::RecordBuilder("int32_value_change_request")
                 .set("object_id", SIGNATURE_DOCUMENT_ID)
                 .set("property_id", static_cast<std::int32_t>(
                                         EngineConfigurationClass::ActiveDocumentServiceIdAttributeDefinition::ID))
                 .set("value", SIGNATURE_PROJECT_ID)
                 .build());
        std::optional<frontend::EngineHarness::ProjectConnection> project = mHarness.acceptProject(SIGNATURE_PATIENCE);
        ASSERT_TRUE(project.has_value()) << mHarness.getErrors();
        mConnection = std::move(project->connection);
        mConnection->serveLogin(*mDocument);
        ASSERT_TRUE(mHarness.waitForOutput("Connected to project " + std::to_string(SIGNATURE_PROJECT_ID),
                                           SIGNATURE_PATIENCE))
            << mHarness.getErrors();
    }

    /// The launch-quantisation phase the transport published last.
    double phase() const
    {
        const auto* slot = static_cast<const std::uint8_t*>(mSharedMemory->getAddress()) +
                           base::core::SharedMemoryClient::CHUNK_HEADER_SIZE + TRANSPORT_SLOT;
        double values[2];
        std::memcpy(values, slot, sizeof values);
        return values[1];
    }
    /// Whether the phase reaches expected within the patience.
    bool phaseReaches(double expected) const
    {
        const auto end = std::chrono::steady_clock::now() + SIGNATURE_PATIENCE;
        while (std::chrono::steady_clock::now() < end) {
            if (std::fabs(phase() - expected) < 1e-9) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    SmartPtr<ModelObject> newObject(const char* className)
    {
        SmartPtr<ModelObject> object(mModel->getClass(base::core::String(className))->newInstance());
        object->initializeProperties();
        object->setObjectId(mNextId++);
        return object;
    }

    const SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
    const SmartPtr<ModelObject> mDocument = process_test::newProjectDocument(*mModel, SIGNATURE_DOCUMENT_ID);
    SmartPtr<ModelObject> mConfiguration;
    SmartPtr<base::core::SharedMemory> mSharedMemory;
    ModelObject* mSignature = nullptr;
    frontend::EngineHarness mHarness;
    std::unique_ptr<frontend::FrontEndConnection> mConfigurationConnection;
    std::unique_ptr<frontend::FrontEndConnection> mConnection;
    std::int32_t mNextId = 5000;
};

TEST_F(TimeSignatureEndToEndTest, SevenEightFromTheFrontEndCountsTheTransportsBarsFromTheNextBlock)
{
    start();
    ASSERT_TRUE(phaseReaches(std::fmod(START_BEATS, 4.0) / 4.0)) << phase() << mHarness.getErrors();
    mConnection->send(*frontend::RecordBuilder("int32_value_change_request")
                           .set("object_id", mSignature->getObjectId())
                           .set("property_id", static_cast<std::int32_t>(
                                                   core::TimeSignatureValueAtomClass::ValueAttributeDefinition::ID))
                           .set("value", static_cast<std::int32_t>(SEVEN_EIGHT))
                           .build());
    EXPECT_TRUE(phaseReaches(std::fmod(START_BEATS, 3.5) / 3.5)) << phase() << mHarness.getErrors();
    // A word that is no time signature leaves the bars as they are.
    mConnection->send(*frontend::RecordBuilder("int32_value_change_request")
                           .set("object_id", mSignature->getObjectId())
                           .set("property_id", static_cast<std::int32_t>(
                                                   core::TimeSignatureValueAtomClass::ValueAttributeDefinition::ID))
                           .set("value", 0)
                           .build());
    std::this_thread::sleep_for(200ms);
    EXPECT_NEAR(phase(), std::fmod(START_BEATS, 3.5) / 3.5, 1e-9) << mHarness.getErrors();
}

} // namespace
} // namespace kst::engine_configuration::testing
