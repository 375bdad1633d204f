// orrery/core/GeneratedOperations.h — the operation rows of the generated schema. For each operation the
// generator emits its parameters as constant descriptors (name and type) and one OperationDescriptor naming the
// method of the model class that performs it; one shared definition class, compiled once in
// GeneratedOperations.cpp, builds the parameters and calls the method with the arguments unpacked, so nothing
// but the method is emitted per operation:
//
//   constexpr ParameterDescriptor SET_GAIN_PARAMETERS[] = {parameter<DoubleType>("value")};
//   constexpr OperationDescriptor SET_GAIN{SET_GAIN_PARAMETERS, handler<&Channel::setGain>()};
//   constexpr MemberDescriptor CHANNEL_MEMBERS[] = {operation("set_gain", 30, MEMBER_NOT_REDUCIBLE, SET_GAIN)};
//
// An operation that the front end performs gets a generated method that forwards the call to the document's
// change recorder; its descriptor names that method too, so an invocation of the definition is forwarded alike:
//
//   void Compiler::compilingFinished(bool result, const base::core::String& reason)
//   {
//       forwardOperation<CompilerClass::CompilingFinishedOperationDefinition>(*this, result, reason);
//   }
//
// The arguments reach the recorder unboxed (OperationArgument), so that a reduced call replacing a pending one
// allocates nothing.
//
// MEMBER_NOT_REDUCIBLE means for an operation what it means for an attribute: without it the client keeps only
// the latest pending call per object. The row's other flags and its message id are not used by operations. An
// operation may name a reducible operation of its class whose pending call must go out before its own
// (flushedOperation); the class links the two once all its members exist.
#pragma once

#include "orrery/core/BuiltinTypes.h"
#include "orrery/core/GeneratedSchema.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/OperationArgument.h"
#include "orrery/core/OperationDefinition.h"

#include "base/core/String.h"
#include "base/core/Value.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace orrery::core {

/// One parameter: its name and exactly one of the three kinds of type.
struct ParameterDescriptor {
    /// The snake_case name, UTF-8.
    const char* name;
    /// Answers the built-in type's instance.
    base::core::SmartPtr<Type> (*builtinType)() = nullptr;
    /// An enumeration of the model.
    const EnumIdentity* enumeration = nullptr;
    /// The qualified name ("module.class") of a class of the model, UTF-8.
    const char* className = nullptr;
};

template <typename BuiltinType>
base::core::SmartPtr<Type> builtinTypeOf()
{
    return BuiltinType::INSTANCE;
}

/// A parameter of a built-in type: parameter<DoubleType>("value").
template <typename BuiltinType>
constexpr ParameterDescriptor parameter(const char* name)
{
    return ParameterDescriptor{name, &builtinTypeOf<BuiltinType>};
}

/// A parameter whose values are constants of the enumeration; enumeration must be static.
constexpr ParameterDescriptor parameter(const char* name, const EnumIdentity& enumeration)
{
    return ParameterDescriptor{name, nullptr, &enumeration};
}

/// A parameter whose values are objects of the class of that qualified name, or null.
constexpr ParameterDescriptor parameter(const char* name, const char* qualifiedClassName)
{
    return ParameterDescriptor{name, nullptr, nullptr, qualifiedClassName};
}

/// How the definition performs the operation: the model class's method, called with the arguments unpacked.
/// Made by handler<&Class::method>().
struct OperationHandler {
    void (*call)(ModelObject& object, const OperationDefinition::Arguments& arguments,
                 const OperationDefinition& operation);
    std::size_t parameterCount;
};

struct OperationDescriptor {
    /// In declaration order; as many as the handler's method takes.
    std::span<const ParameterDescriptor> parameters;
    OperationHandler handler;
    /// The name of the operation of the same class whose pending call goes out first; null for none.
    const char* flushedOperation = nullptr;

    static MemberDefinition* create(const MemberDescriptor& row);
};

/// Links each generated operation of classDefinition that names a flushed operation to that operation of the
/// class; after the class's members are created.
void linkFlushedOperations(const ClassDefinition& classDefinition);

/// The row of an operation; descriptor must be static, since the row keeps its address.
constexpr MemberDescriptor operation(const char* name, std::int32_t id, std::uint32_t flags,
                                     const OperationDescriptor& descriptor)
{
    return MemberDescriptor{name, id, flags, ClassDefinition::MemberKind::OPERATION, &OperationDescriptor::create,
                            &descriptor};
}

// Unpacking: whether argument is of the kind a parameter of the value's C++ type takes, and if so its value.
// Numbers must come in the box of exactly their type (an Int32 for std::int32_t, …), a string in a
// Value<String>.
bool unpackArgument(const base::core::Object* argument, bool& value);
bool unpackArgument(const base::core::Object* argument, std::int32_t& value);
bool unpackArgument(const base::core::Object* argument, std::int64_t& value);
bool unpackArgument(const base::core::Object* argument, float& value);
bool unpackArgument(const base::core::Object* argument, double& value);
bool unpackArgument(const base::core::Object* argument, base::core::String& value);

/// An array in the box its attribute carries it in, with elements of exactly its type.
template <typename Element>
bool unpackArgument(const base::core::Object* argument, std::vector<Element>& value)
{
    const auto* box = dynamic_cast<const base::core::Vector<Element>*>(argument);
    if (box) {
        value = box->get();
    }
    return box != nullptr;
}

/// A model object of class Target, or null.
template <typename Target>
    requires std::is_base_of_v<ModelObject, Target>
bool unpackArgument(const base::core::Object* argument, Target*& value)
{
    // Arguments are read-only as values; a model object argument stands for the object itself, which the
    // operation may change.
    value = dynamic_cast<Target*>(const_cast<base::core::Object*>(argument));
    return value != nullptr || argument == nullptr;
}

/// A constant of the enumeration whose value class is Constant; never null.
template <typename Constant>
    requires std::is_base_of_v<EnumValue, Constant>
bool unpackArgument(const base::core::Object* argument, const Constant*& value)
{
    value = dynamic_cast<const Constant*>(argument);
    return value != nullptr;
}

/// Throws OperationArgumentException for the argument at index.
[[noreturn]] void throwArgumentMismatch(const OperationDefinition& operation, std::size_t index);

template <typename T>
T argumentAt(const OperationDefinition::Arguments& arguments, std::size_t index, const OperationDefinition& operation)
{
    T value{};
    if (!unpackArgument(arguments[index].get(), value)) {
        throwArgumentMismatch(operation, index);
    }
    return value;
}

template <auto Method, typename = decltype(Method)>
struct MethodHandler;

template <auto Method, typename Class, typename... Parameters>
struct MethodHandler<Method, void (Class::*)(Parameters...)> {
    static_assert(std::is_base_of_v<ModelObject, Class>, "an operation's method belongs to a model class");

    static constexpr std::size_t PARAMETER_COUNT = sizeof...(Parameters);

    /// object must be of Class, and arguments as many as Parameters.
    static void call(ModelObject& object, const OperationDefinition::Arguments& arguments,
                     const OperationDefinition& operation)
    {
        callWith(static_cast<Class&>(object), arguments, operation, std::index_sequence_for<Parameters...>{});
    }

    template <std::size_t... Indices>
    static void callWith(Class& object, [[maybe_unused]] const OperationDefinition::Arguments& arguments,
                         [[maybe_unused]] const OperationDefinition& operation, std::index_sequence<Indices...>)
    {
        // A braced list unpacks in order, so the first argument that does not fit is the one reported, and the
        // method runs only when all fit.
        std::tuple<std::decay_t<Parameters>...> values{
            argumentAt<std::decay_t<Parameters>>(arguments, Indices, operation)...};
        (object.*Method)(std::get<Indices>(values)...);
    }
};

/// The handler that calls Method, a member function of a model class returning void.
template <auto Method>
constexpr OperationHandler handler()
{
    using Handler = MethodHandler<Method>;
    return OperationHandler{&Handler::call, Handler::PARAMETER_COUNT};
}

/// Hands the call of operation on object, with its arguments as the generated method took them, to the recorder
/// of the document that holds object, when there is one.
void recordInvocation(ModelObject& object, OperationDefinition& operation,
                      std::span<const OperationArgument> arguments);
/// As above, for the row's operation, found in the class of object by the row's id (or name).
void recordInvocation(ModelObject& object, const MemberDescriptor& row, std::span<const OperationArgument> arguments);

/// The body of a method of an operation, by its wire name, that the front end asks of a class whose record does
/// not perform it yet: throws OperationArgumentException naming the operation and the object's class, so that the
/// request is refused as one for an operation the class lacks, and nothing changes.
[[noreturn]] void refuseOperation(const ModelObject& object, const char* name);

/// The body of a generated method of an operation that the front end performs; Member is the operation's facade
/// (a MemberSlot), so the definition is found by its slot. The arguments stay on the stack, unboxed.
template <typename Member, typename... Values>
void forwardOperation(ModelObject& object, const Values&... values)
{
    const std::array<OperationArgument, sizeof...(Values)> arguments{OperationArgument(values)...};
    recordInvocation(object, Member::in(*object.getClassDefinition()), arguments);
}

/// The same body for an operation known only by its row, found by id (or name) in the class of object.
template <typename... Values>
void forwardOperation(ModelObject& object, const MemberDescriptor& row, const Values&... values)
{
    const std::array<OperationArgument, sizeof...(Values)> arguments{OperationArgument(values)...};
    recordInvocation(object, row, arguments);
}

} // namespace orrery::core
