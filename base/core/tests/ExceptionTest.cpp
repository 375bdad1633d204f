/*
 * Checks the exception classes through their common base: message text, whether a class counts as
 * an IOException, and what clone and the cause hold. A cause is cloned once, when the outer
 * exception is constructed, and later clones of the outer one share that copy by reference count.
 */
#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

namespace base::core {
namespace {

TEST(ExceptionTest, MessagesClassesAndClones)
{
    const struct {
        SmartPtr<Exception> exception;
        std::string message;
        bool isIOException;
    } cases[] = {
        {new IOException("Error writing data"), "Error writing data", true},
        {new EOSException(), "End of stream", true},
        {new ConnectionClosedException(), "", true},
        {new TextEncodingException(U'\u00e9'), "Character '\u00e9' cannot be encoded in ASCII format", true},
        {new TextDecodingException("Invalid UTF8 encoding"), "Invalid UTF8 encoding", true},
        {new DynamicLibraryNotFoundException("libx.so"), "libx.so", true},
        {new RuntimeException("Could not initialize semaphore"), "Could not initialize semaphore", false},
        {new NumberFormatException("x"), "Invalid number: x", false},
        {new InvalidUUIDException("x"), "Invalid UUID: x", false},
    };
    for (const auto& [exception, message, isIOException] : cases) {
        SCOPED_TRACE(message);
        // Applied to a reference, typeid yields the class of the object itself, so a clone cut
        // down to its base class would be noticed.
        const Exception& original = *exception;
        EXPECT_EQ(original.getMessage().toUtf8(), message);
        EXPECT_EQ(dynamic_cast<const IOException*>(&original) != nullptr, isIOException);
        EXPECT_EQ(original.getCause(), nullptr);

        const SmartPtr<Exception> copy(original.clone());
        const Exception& cloned = *copy;
        EXPECT_EQ(typeid(cloned), typeid(original));
        // Equal data pointers mean that the clone shares the message's characters instead of
        // copying them.
        EXPECT_EQ(cloned.getMessage().data(), original.getMessage().data());
        EXPECT_EQ(cloned.getCause(), nullptr);
    }
}

TEST(ExceptionTest, ConstructorClonesTheCauseAndClonesShareIt)
{
    const NumberFormatException cause("12x");
    const IOException outer("Could not read the settings", &cause);
    const Exception* held = outer.getCause();
    ASSERT_NE(held, nullptr);
    // The cause passed in is a local object, so the outer exception has to hold a copy of its own.
    EXPECT_NE(held, &cause);
    EXPECT_EQ(typeid(*held), typeid(NumberFormatException));
    EXPECT_EQ(held->getMessage().toUtf8(), "Invalid number: 12x");
    EXPECT_EQ(held->getRefCount(), 1);

    const SmartPtr<Exception> copy(outer.clone());
    EXPECT_EQ(copy->getCause(), held);
    // Cloning adds a second holder of the same cause, so the count goes from 1 to 2.
    EXPECT_EQ(held->getRefCount(), 2);
}

} // namespace
} // namespace base::core
