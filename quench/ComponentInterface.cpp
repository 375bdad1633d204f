#include "quench/ComponentInterface.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace quench {

namespace {

/// Compiled code loads and stores whole AVX registers in its state.
constexpr std::uint64_t BLOCK_ALIGNMENT = 32;
/// The largest block posix_memalign may give; above it a size from compiled code is refused before the call.
constexpr std::uint64_t LARGEST_BLOCK =
    static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) & ~(BLOCK_ALIGNMENT - 1);

/// A 32-byte-aligned block of size rounded up to 32 (32 for size 0), its first size bytes zero.
void* allocateZeroedBlock(std::uint64_t size)
{
    if (size > LARGEST_BLOCK) {
        throw std::bad_alloc();
    }
    const std::uint64_t rounded = size == 0 ? BLOCK_ALIGNMENT : (size + BLOCK_ALIGNMENT - 1) & ~(BLOCK_ALIGNMENT - 1);
    void* block = nullptr;
    if (posix_memalign(&block, BLOCK_ALIGNMENT, rounded) != 0 || block == nullptr) {
        throw std::bad_alloc();
    }
    std::memset(block, 0, size);
    return block;
}

} // namespace

ComponentInterface::MonoCtx::MonoCtx(base::core::SmartPtr<const Descriptor> descriptor)
    : mMemory(allocateZeroedBlock(descriptor->monoSize)), mDescriptor(std::move(descriptor))
{
}

ComponentInterface::MonoCtx::~MonoCtx()
{
    if (mConstructed && mDescriptor->monoDestructor != nullptr) {
        mDescriptor->monoDestructor(mMemory);
    }
    std::free(mMemory);
}

ComponentInterface::ComponentInterface(base::core::SmartPtr<const Descriptor> descriptor) noexcept
    : mDescriptor(std::move(descriptor))
{
}

ComponentInterface::~ComponentInterface()
{
    if (mConstructed && mDescriptor->destructor != nullptr) {
        mDescriptor->destructor(mInstanceMemory);
    }
    std::free(mInstanceMemory);
    // The Descriptor goes before the mono context, whose own reference keeps it for the mono destructor.
    mDescriptor = nullptr;
    mMonoCtx = nullptr;
}

base::core::SmartPtr<ComponentInterface> ComponentInterface::allocate(const ComponentInterface& source)
{
    const base::core::SmartPtr<ComponentInterface> allocated(new ComponentInterface(source.mDescriptor));
    allocated->mInstanceMemory = allocateZeroedBlock(source.mDescriptor->instanceSize);
    return allocated;
}

base::core::SmartPtr<ComponentInterface> ComponentInterface::createInstance(const ComponentInterface& source)
{
    const base::core::SmartPtr<ComponentInterface> instance = allocate(source);
    if (source.mDescriptor->monoSize != 0) {
        const base::core::SmartPtr<MonoCtx> mono(new MonoCtx(source.mDescriptor));
        // Nothing can fail from here on: a failed allocation above has called no entry point.
        mono->mConstructed = true;
        if (const MonoFunc monoConstructor = source.mDescriptor->monoConstructor) {
            monoConstructor(mono->mMemory);
        }
        instance->mMonoCtx = mono;
    } else {
        instance->mMonoCtx = source.mMonoCtx;
    }
    instance->construct();
    return instance;
}

base::core::SmartPtr<ComponentInterface> ComponentInterface::createVoice(const ComponentInterface& firstVoice)
{
    const base::core::SmartPtr<ComponentInterface> voice = allocate(firstVoice);
    voice->mMonoCtx = firstVoice.mMonoCtx;
    voice->construct();
    return voice;
}

void ComponentInterface::construct() noexcept
{
    mConstructed = true;
    if (const ConstructorFunc constructor = mDescriptor->constructor) {
        constructor(mInstanceMemory, mMonoCtx == nullptr ? nullptr : mMonoCtx->mMemory);
    }
}

} // namespace quench
