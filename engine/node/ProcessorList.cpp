/*
 * Owns raw processors from the moment they are passed in, so a failed insertion deletes them
 * before rethrowing, and destruction runs from last to first.
 */
#include "engine/node/ProcessorList.h"

#include "engine/graph/Processor.h"

namespace kst::core {

ProcessorList::ProcessorList(std::initializer_list<engine::Processor*> processors)
{
    try {
        mProcessors.assign(processors);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the processors
        // are deleted here.
        for (engine::Processor* processor : processors) {
            delete processor;
        }
        throw;
    }
}

ProcessorList::~ProcessorList()
{
    while (engine::Processor* processor = releaseBack()) {
        delete processor;
    }
}

void ProcessorList::push_back(engine::Processor* processor)
{
    try {
        mProcessors.push_back(processor);
    } catch (...) {
        delete processor;
        throw;
    }
}

engine::Processor* ProcessorList::releaseBack() noexcept
{
    if (mProcessors.empty()) {
        return nullptr;
    }
    engine::Processor* const last = mProcessors.back();
    mProcessors.pop_back();
    return last;
}

} // namespace kst::core
