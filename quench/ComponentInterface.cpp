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
/// The largest allocation posix_memalign may give; a size from compiled code above it is refused before the call.
constexpr std::uint64_t LARGEST_ALLOCATION =
    static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) & ~(BLOCK_ALIGNMENT - 1);

constexpr std::uint64_t roundUp(std::uint64_t size)
{
    return (size + BLOCK_ALIGNMENT - 1) & ~(BLOCK_ALIGNMENT - 1);
}

/// Where an object's state block starts, from the object's own address.
template <class Owner>
constexpr std::uint64_t STATE_OFFSET = roundUp(sizeof(Owner));

/// 32-byte-aligned room for the object (objectSize bytes) and, after it, a state block of blockSize rounded up
/// to 32 (32 for size 0) whose first blockSize bytes are zero.
void* allocateWithState(std::size_t objectSize, std::uint64_t stateOffset, std::uint64_t blockSize)
{
    if (blockSize > LARGEST_ALLOCATION - stateOffset - BLOCK_ALIGNMENT) {
        throw std::bad_alloc();
    }
    void* memory = nullptr;
    const std::uint64_t total = stateOffset + (blockSize == 0 ? BLOCK_ALIGNMENT : roundUp(blockSize));
    if (objectSize > stateOffset || posix_memalign(&memory, BLOCK_ALIGNMENT, total) != 0 || memory == nullptr) {
        throw std::bad_alloc();
    }
    std::memset(static_cast<unsigned char*>(memory) + stateOffset, 0, blockSize);
    return memory;
}

void* stateOf(void* owner, std::uint64_t stateOffset)
{
    return static_cast<unsigned char*>(owner) + stateOffset;
}

} // namespace

void* ComponentInterface::MonoCtx::operator new(std::size_t size, StateBlock block)
{
    return allocateWithState(size, STATE_OFFSET<MonoCtx>, block.size);
}

void ComponentInterface::MonoCtx::operator delete(void* memory) noexcept
{
    std::free(memory);
}

void ComponentInterface::MonoCtx::operator delete(void* memory, StateBlock /*block*/) noexcept
{
    std::free(memory);
}

ComponentInterface::MonoCtx::MonoCtx(base::core::SmartPtr<const Descriptor> descriptor) noexcept
    : mMemory(stateOf(this, STATE_OFFSET<MonoCtx>)), mDescriptor(std::move(descriptor))
{
}

ComponentInterface::MonoCtx::~MonoCtx()
{
    if (mConstructed && mDescriptor->monoDestructor != nullptr) {
        mDescriptor->monoDestructor(mMemory);
    }
}

void* ComponentInterface::operator new(std::size_t size)
{
    if (void* memory = std::malloc(size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void* ComponentInterface::operator new(std::size_t size, StateBlock block)
{
    return allocateWithState(size, STATE_OFFSET<ComponentInterface>, block.size);
}

void ComponentInterface::operator delete(void* memory) noexcept
{
    // Both forms of allocation end here: malloc's and posix_memalign's.
    std::free(memory);
}

void ComponentInterface::operator delete(void* memory, StateBlock /*block*/) noexcept
{
    std::free(memory);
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
    // The Descriptor goes before the mono context, whose own reference keeps it for the mono destructor; the
    // instance block goes with this object's allocation.
    mDescriptor.reset();
    mMonoCtx.reset();
}

base::core::SmartPtr<ComponentInterface> ComponentInterface::allocate(const ComponentInterface& source)
{
    base::core::SmartPtr<ComponentInterface> allocated(
        new (StateBlock{source.mDescriptor->instanceSize}) ComponentInterface(source.mDescriptor));
    allocated->mInstanceMemory = stateOf(allocated.get(), STATE_OFFSET<ComponentInterface>);
    return allocated;
}

base::core::SmartPtr<ComponentInterface> ComponentInterface::createInstance(const ComponentInterface& source)
{
    base::core::SmartPtr<ComponentInterface> instance = allocate(source);
    if (source.mDescriptor->monoSize != 0) {
        base::core::SmartPtr<MonoCtx> mono(new (StateBlock{source.mDescriptor->monoSize})
                                               MonoCtx(source.mDescriptor));
        // Nothing can fail from here on: a failed allocation above has called no entry point.
        mono->mConstructed = true;
        if (const MonoFunc monoConstructor = source.mDescriptor->monoConstructor) {
            monoConstructor(mono->mMemory);
        }
        instance->mMonoCtx = std::move(mono);
    } else {
        instance->mMonoCtx = source.mMonoCtx;
    }
    instance->construct();
    return instance;
}

base::core::SmartPtr<ComponentInterface> ComponentInterface::createVoice(const ComponentInterface& firstVoice)
{
    base::core::SmartPtr<ComponentInterface> voice = allocate(firstVoice);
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
