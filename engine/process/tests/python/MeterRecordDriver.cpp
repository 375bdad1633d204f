// A level meter writing into the front end's shared memory, driven one command line at a time from standard input
// by test_meter_record.py, which reads the meter's records back from the segment as a front end does. The segment
// is chunk 0 of the project's shared memory, made as the scripted front end makes it, and the engine's client
// opens it as the engine does when a project logs in. The meter runs outside the graph: each block is the audio
// thread's step before a chunk, then the meter's process function on a constant input.
//
// Commands, each answered with "ok <1 when the meter has a process function, else 0>" once done:
//   handle N            the front end's new handle for the meter's helper
//   publish 0|1         the front end's update flag
//   blocks N L0 L1      N blocks of 256 frames, channel 0 at L0 and channel 1 at L1
//   disconnect          the meter leaves, then the records are released and the client goes
// The first line written is "segment <system name> <block size>".
#include "engine/process/tests/MeterBlockContext.h"
#include "engine/process/tests/ProjectModel.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/model/core/AnalysisDisplays.h"
#include "engine/model/core/EngineSharedMemoryHelper.h"
#include "engine/node/ProcessSharedMemory.h"

#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include "tools/frontend/ServedProjects.h"

#include "base/core/SharedMemory.h"

#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

namespace {

using kst::process_test::ProjectModel;
using kst::process_test::SmartPtr;
using kst::process_test::ModelObject;

constexpr std::uint32_t FRAMES = 256;
constexpr std::int32_t BLOCK_SIZE = 4096;

class Driver {
public:
    Driver()
    {
        kst::core::KestrelDocument& document = mProject.document();
        document.setEngineSharedMemoryName(
            base::core::String(("zelkova-meter-record-" + std::to_string(::getpid())).c_str()));
        document.setEngineSharedMemoryBlockSize(BLOCK_SIZE);
        document.setEngineSharedMemoryNumInitialBlocks(1);
        mSegment = frontend::createProjectSharedMemory(document);
        document.openSharedMemory();
        mProject.build();

        auto& meter = dynamic_cast<kst::core::VuMeterAtom&>(*mMeter);
        mProject.edit([&] { mNode = meter.createNode<kst::core::VuMeterNode>(); });
        mNode->connectInport(0, &mInput);
        std::cout << "segment " << mSegment->getSystemName() << " " << BLOCK_SIZE << std::endl;
    }

    /// Runs one command; false for one it does not know.
    bool run(const std::string& line)
    {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "handle") {
            std::int32_t handle = 0;
            words >> handle;
            mProject.edit([&] { helper().setSharedMemoryId(handle); });
        } else if (command == "publish") {
            int flag = 0;
            words >> flag;
            mProject.edit([&] { helper().setShouldBeUpdatedByEngine(flag != 0); });
        } else if (command == "blocks") {
            int count = 0;
            float levels[2] = {0.0f, 0.0f};
            words >> count >> levels[0] >> levels[1];
            for (int block = 0; block < count; ++block) {
                this->block(levels);
            }
        } else if (command == "disconnect") {
            mProject.action([&] { mMeter = nullptr; });
            mProject.chunk();
            mProject.tick();
            mNode = nullptr;
            kst::core::releaseSharedMemoryRecords(&mProject.document());
            kst::core::setSharedMemoryClient(nullptr);
        } else {
            return false;
        }
        const bool running = mNode != nullptr && !mNode->getProcessFunc().isNull();
        std::cout << "ok " << (running ? 1 : 0) << std::endl;
        return true;
    }

private:
    kst::core::EngineSharedMemoryHelper& helper()
    {
        return dynamic_cast<kst::core::EngineSharedMemoryHelper&>(
            *dynamic_cast<kst::core::VuMeterAtom&>(*mMeter).getEngineAnalysisHelper());
    }

    void block(const float (&levels)[2])
    {
        mProject.chunk();
        if (mNode == nullptr || mNode->getProcessFunc().isNull()) {
            return;
        }
        float* samples = mInput.getBuffer()->getSamples();
        for (std::uint32_t index = 0; index < 2 * FRAMES; ++index) {
            samples[index] = levels[index % 2];
        }
        mInput.getBuffer()->setStride(2);
        const engine::Context context = kst::process_test::meterBlockContext(FRAMES, ProjectModel::SAMPLE_RATE);
        mNode->getProcessFunc()(&context);
    }

    SmartPtr<base::core::SharedMemory> mSegment;
    ProjectModel mProject;
    SmartPtr<ModelObject> mMeter = mProject.make("vu_meter_atom");
    kst::core::VuMeterNode* mNode = nullptr;
    engine::AudioOutport mInput{FRAMES, 2};
};

} // namespace

int main()
{
    Driver driver;
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
        if (!driver.run(line)) {
            std::cerr << "unknown command: " << line << std::endl;
            return 2;
        }
    }
    return 0;
}
