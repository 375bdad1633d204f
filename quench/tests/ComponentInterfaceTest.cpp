/*
 * Checks the life of the blocks behind ComponentInterface: how they are allocated, which entry
 * points run on them and in what order. A descriptor made from a small shape points at C functions
 * that write each call into the log of the running test, and the tests compare that log with the
 * expected text. The functions take nothing but block addresses, so the log and the sizes to check
 * reach them through globals, which must be set before the first component is created.
 */
#include "quench/ComponentInterface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <malloc.h>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

/// What the entry points saw, in order, with each block named after its first appearance ("I0", "M0"; "-" for
/// null). Filled by the C functions below on the test's thread.
struct EntryLog {
    std::vector<std::string> entries;
    // Entries are never removed, so an address the heap hands out again would keep its old name; a
    // log serves one set of blocks that live together.
    std::map<const void*, std::string> names;
    int instanceBlocks = 0;
    int monoBlocks = 0;
    /// Whether every block reached a constructor 32-byte aligned with its first bytes zero.
    bool blocksWereClean = true;

    std::string name(const void* block, const char* kind, int& counter)
    {
        if (block == nullptr) {
            return "-";
        }
        // The name is built from the counter before it moves, and the counter moves only for a new
        // address: the first two instance blocks become I0 and I1, and meeting the first again
        // gives I0.
        const auto [at, added] = names.try_emplace(block, kind + std::to_string(counter));
        counter += added ? 1 : 0;
        return at->second;
    }
    std::string instance(const void* block) { return name(block, "I", instanceBlocks); }
    std::string mono(const void* block) { return name(block, "M", monoBlocks); }
};

// Points at the running test's log, and is null between tests; the entry points below dereference
// it unchecked.
EntryLog* entryLog = nullptr;
// How many leading bytes the constructors expect to be zero: the size the descriptor asks for, not
// the rounded size of the block.
std::uint64_t checkedInstanceBytes = 0;
std::uint64_t checkedMonoBytes = 0;

// A size of 0 reads no byte and leaves only the alignment to check.
bool isClean(const void* block, std::uint64_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (std::uint64_t at = 0; at < size; ++at) {
        if (bytes[at] != 0) {
            return false;
        }
    }
    return reinterpret_cast<std::uintptr_t>(block) % 32 == 0;
}

} // namespace

extern "C" {

void componentTestMonoConstructor(void* mono)
{
    // The check comes before anything is written to the block, and &= keeps a single failure until
    // the log is replaced.
    entryLog->blocksWereClean &= isClean(mono, checkedMonoBytes);
    entryLog->entries.push_back("mono_constructor " + entryLog->mono(mono));
}

void componentTestConstructor(void* instance, void* mono)
{
    entryLog->blocksWereClean &= isClean(instance, checkedInstanceBytes);
    entryLog->entries.push_back("constructor " + entryLog->instance(instance) + " " + entryLog->mono(mono));
}

void componentTestDestructor(void* instance)
{
    entryLog->entries.push_back("destructor " + entryLog->instance(instance));
}

void componentTestMonoDestructor(void* mono)
{
    entryLog->entries.push_back("mono_destructor " + entryLog->mono(mono));
}
}

namespace quench {
namespace {

using base::core::SmartPtr;

// Filled by position: {24, 64, true, true} is a 24-byte instance with 64 bytes of mono state and
// all four entry points.
struct DescriptorShape {
    std::uint64_t instanceSize;
    std::uint64_t monoSize;
    bool withDestructor;
    bool withMonoEntries;
};

// The constructor is always set; entry points the shape leaves out stay as the new descriptor has
// them.
SmartPtr<ComponentInterface::Descriptor> makeDescriptor(const DescriptorShape& shape)
{
    const SmartPtr<ComponentInterface::Descriptor> descriptor(new ComponentInterface::Descriptor());
    descriptor->instanceSize = shape.instanceSize;
    descriptor->monoSize = shape.monoSize;
    descriptor->constructor = &componentTestConstructor;
    if (shape.withDestructor) {
        descriptor->destructor = &componentTestDestructor;
    }
    if (shape.withMonoEntries) {
        descriptor->monoConstructor = &componentTestMonoConstructor;
        descriptor->monoDestructor = &componentTestMonoDestructor;
    }
    return descriptor;
}

class ComponentInterfaceTest : public ::testing::Test {
protected:
    // glibc's heap fills the blocks it hands out with the complement of the perturb byte, so zeros seen in a
    // block are the allocation's own (a sanitizer's heap ignores the setting and hands out fresh pages).
    void SetUp() override
    {
        entryLog = &mLog;
        // 0x5A makes the heap fill new blocks with its complement, 0xA5, so a block that nobody
        // zeroed fails isClean.
        mallopt(M_PERTURB, 0x5A);
    }
    void TearDown() override
    {
        mallopt(M_PERTURB, 0);
        entryLog = nullptr;
    }

    EntryLog mLog;
};

/// A node's voices: the first from createInstance, the others sharing its mono state; destroyed first to last.
TEST_F(ComponentInterfaceTest, VoicesOfOneNodeShareOneMonoStateBuiltAndTornDownInOrder)
{
    struct Case {
        const char* name;
        DescriptorShape shape;
        int voices;
        std::vector<std::string> expected;
    };
    // The second case sets the mono entry points but asks for 0 bytes, and neither may run. The
    // fourth has a mono block without entry points, which still reaches the constructors as M0.
    // The last expects I0 rather than "-", so even an empty instance gets a block of its own.
    const Case cases[] = {
        {"three voices with mono state",
         {24, 64, true, true},
         3,
         {"mono_constructor M0", "constructor I0 M0", "constructor I1 M0", "constructor I2 M0", "destructor I0",
          "destructor I1", "destructor I2", "mono_destructor M0"}},
        {"no mono state",
         {24, 0, true, true},
         2,
         {"constructor I0 -", "constructor I1 -", "destructor I0", "destructor I1"}},
        {"no destructor", {40, 0, false, false}, 2, {"constructor I0 -", "constructor I1 -"}},
        {"mono state without mono entry points", {40, 8, true, false}, 2,
         {"constructor I0 M0", "constructor I1 M0", "destructor I0", "destructor I1"}},
        {"empty instance", {0, 0, true, false}, 1, {"constructor I0 -", "destructor I0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh log restarts the names at I0 and M0 and forgets addresses of the previous case,
        // which the heap may reuse.
        mLog = EntryLog();
        checkedInstanceBytes = c.shape.instanceSize;
        checkedMonoBytes = c.shape.monoSize;
        // Held outside the inner scope so that its reference count can be read once the prototype
        // and the voices are gone.
        const SmartPtr<ComponentInterface::Descriptor> descriptor = makeDescriptor(c.shape);
        {
            const SmartPtr<ComponentInterface> prototype(new ComponentInterface(descriptor));
            EXPECT_EQ(prototype->getInstanceMemory(), nullptr);
            EXPECT_EQ(prototype->getMonoCtx(), nullptr);
            std::vector<SmartPtr<ComponentInterface>> voices{ComponentInterface::createInstance(*prototype)};
            for (int voice = 1; voice < c.voices; ++voice) {
                voices.push_back(ComponentInterface::createVoice(*voices.front()));
            }
            for (const SmartPtr<ComponentInterface>& voice : voices) {
                EXPECT_EQ(&voice->getDescriptor(), descriptor.get());
                EXPECT_EQ(voice->getMonoCtx(), voices.front()->getMonoCtx());
            }
            EXPECT_EQ(voices.front()->getMonoCtx() != nullptr, c.shape.monoSize != 0);
            // Released one by one because the order in which a vector destroys its elements is not
            // specified, while the expected log runs from first to last.
            for (SmartPtr<ComponentInterface>& voice : voices) {
                voice = nullptr;
            }
        }
        EXPECT_EQ(mLog.entries, c.expected);
        EXPECT_TRUE(mLog.blocksWereClean);
        // Only this test's reference is left: the prototype and every voice gave theirs back.
        EXPECT_EQ(descriptor->getRefCount(), 1);
    }
}

TEST_F(ComponentInterfaceTest, EveryArrivalAtANodeGetsMonoStateOfItsOwn)
{
    checkedInstanceBytes = 16;
    checkedMonoBytes = 16;
    const ComponentInterface prototype(makeDescriptor({16, 16, true, true}));
    {
        const SmartPtr<ComponentInterface> first = ComponentInterface::createInstance(prototype);
        const SmartPtr<ComponentInterface> second = ComponentInterface::createInstance(prototype);
        EXPECT_NE(first->getMonoCtx(), second->getMonoCtx());
    }
    // Locals are destroyed in reverse order, so the second component's pair of destructors comes
    // first. Within each pair the instance goes before the mono state it was given.
    EXPECT_EQ(mLog.entries,
              (std::vector<std::string>{"mono_constructor M0", "constructor I0 M0", "mono_constructor M1",
                                        "constructor I1 M1", "destructor I1", "mono_destructor M1", "destructor I0",
                                        "mono_destructor M0"}));
}

// An instance of 40 bytes gets a block of 64, the next multiple of 32. Only the 40 requested bytes
// are checked for zeros, though all 64 may be written.
TEST_F(ComponentInterfaceTest, AllocateRoundsTheBlockUpAndZeroesTheInstanceBytesWithoutCallingAnything)
{
    const ComponentInterface prototype(makeDescriptor({40, 16, true, true}));
    {
        const SmartPtr<ComponentInterface> allocated = ComponentInterface::allocate(prototype);
        void* block = allocated->getInstanceMemory();
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(isClean(block, 40));
        // The whole rounded block is the instance's: AddressSanitizer would report a write past it.
        std::memset(block, 0xFF, 64);
        EXPECT_EQ(allocated->getMonoCtx(), nullptr);
    }
    // Still empty after the component is gone: releasing an allocated but never constructed
    // instance must not call the destructor, though the descriptor has one.
    EXPECT_TRUE(mLog.entries.empty());
}

TEST_F(ComponentInterfaceTest, ASizeNoBlockCanHoldThrowsBadAllocBeforeAnyEntryPointRuns)
{
    constexpr std::uint64_t LARGEST = std::numeric_limits<std::uint64_t>::max();
    // LARGEST - 31 is 2^64 - 32, already a multiple of 32, so rounding leaves it unchanged and the
    // allocation itself has to refuse it. The same goes for 2^63.
    const DescriptorShape shapes[] = {
        {LARGEST, 0, true, true},                 // rounding up to 32 overflows
        {LARGEST - 31, 0, true, true},
        {std::uint64_t{1} << 63, 0, true, true},  // beyond what posix_memalign may give
        {64, LARGEST - 7, true, true},            // the instance block is had, the mono block is not
    };
    for (const DescriptorShape& shape : shapes) {
        SCOPED_TRACE(shape.instanceSize);
        const SmartPtr<ComponentInterface::Descriptor> descriptor = makeDescriptor(shape);
        const ComponentInterface prototype(descriptor);
        EXPECT_THROW(ComponentInterface::createInstance(prototype), std::bad_alloc);
        // allocate makes no mono block, so the last shape, with its modest 64-byte instance, is
        // left out here.
        if (shape.monoSize == 0) {
            EXPECT_THROW(ComponentInterface::allocate(prototype), std::bad_alloc);
        }
        // For the last shape this shows that both blocks are obtained before the first constructor
        // runs.
        EXPECT_TRUE(mLog.entries.empty());
        // A count above 2 would mean that a failed attempt kept its reference to the descriptor.
        EXPECT_EQ(descriptor->getRefCount(), 2);   // this test's and the prototype's
    }
}

} // namespace
} // namespace quench
