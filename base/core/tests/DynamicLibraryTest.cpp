/*
 * Loads the C math library through DynamicLibrary, directly and through a subclass that resolves
 * one function by name. Calling load also runs loadSymbols, so a symbol that cannot be resolved
 * makes load itself throw. The failure tests compare whole messages and then look up another
 * symbol to see that nothing stayed loaded.
 */
#include "base/core/DynamicLibrary.h"

#include "base/core/Exception.h"
#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace base::core {
namespace {

using tests::ioExceptionMessage;

constexpr const char* MATH_LIBRARY = "libm.so.6";

using MathFunction = double (*)(double);

/// Resolves its functions as the libraries with a fixed interface do.
class MathLibrary : public DynamicLibrary {
public:
    explicit MathLibrary(const char* functionName) : mFunctionName(functionName) {}

    MathFunction function = nullptr;

protected:
    // A failed lookup throws before the assignment, so function stays null and the exception
    // leaves through load.
    void loadSymbols() override { function = reinterpret_cast<MathFunction>(getSymbol(mFunctionName)); }

private:
    // Only the pointer is kept, so the name must live until load has run; the tests pass literals.
    const char* mFunctionName;
};

TEST(DynamicLibraryTest, LoadedLibraryResolvesItsSymbols)
{
    MathLibrary library("cos");
    library.load(MATH_LIBRARY);
    ASSERT_NE(library.function, nullptr);
    EXPECT_EQ(library.function(0.0), 1.0);
    EXPECT_NE(library.getSymbol("sqrt"), nullptr);
}

TEST(DynamicLibraryTest, MissingSymbolThrowsNamingIt)
{
    DynamicLibrary library;
    library.load(MATH_LIBRARY);
    EXPECT_EQ(ioExceptionMessage([&] { library.getSymbol("no_such_symbol"); }),
              "Could not find symbol with name no_such_symbol");
}

TEST(DynamicLibraryTest, MissingLibraryThrowsNotFoundNamingThePath)
{
    DynamicLibrary library;
    try {
        library.load("/nonexistent/libmissing.so");
        FAIL() << "no exception";
    } catch (const DynamicLibraryNotFoundException& exception) {
        EXPECT_EQ(exception.getMessage(), String("Could not load dynamic library \"/nonexistent/libmissing.so\""));
    }
    EXPECT_EQ(ioExceptionMessage([&] { library.getSymbol("cos"); }), "Could not find symbol with name cos");
}

TEST(DynamicLibraryTest, IncompleteSymbolsLeaveNothingLoaded)
{
    MathLibrary library("no_such_function");
    EXPECT_EQ(ioExceptionMessage([&] { library.load(MATH_LIBRARY); }),
              "Could not find symbol with name no_such_function");
    // The library does export cos, so failing to find it shows that the aborted load left no
    // library behind.
    EXPECT_EQ(ioExceptionMessage([&] { library.getSymbol("cos"); }), "Could not find symbol with name cos");
}

} // namespace
} // namespace base::core
