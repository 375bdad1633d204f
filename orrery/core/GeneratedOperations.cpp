/*
 * Turns the constant operation rows of the generated schema into live definitions and carries
 * calls both ways between boxed arguments and typed methods. Creating a definition from a row
 * builds its parameters and keeps the descriptor's handler; a later invoke checks the argument
 * count, then lets the handler unpack each argument and run the model class's method. Calls that
 * go out to the front end take the other path, through recordInvocation to the change recorder.
 * Flushed operations are linked in a separate step, after the members of a class exist.
 */
#include "orrery/core/GeneratedOperations.h"

#include "orrery/core/ChangeRecorder.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/OperationArgumentException.h"
#include "orrery/core/ParameterDefinition.h"

#include "base/core/Assert.h"
#include "base/core/PrimitiveValue.h"
#include "base/core/Value.h"

#include <string>

namespace orrery::core {

using base::core::Object;
using base::core::SmartPtr;
using base::core::String;

namespace {

/// A parameter of the type its descriptor names, looked up in the model of the operation's class.
class GeneratedParameterDefinition final : public ParameterDefinition {
public:
    // Keeps a reference to descriptor, which must therefore outlive the definition; the generated
    // tables are constants.
    explicit GeneratedParameterDefinition(const ParameterDescriptor& descriptor)
        : ParameterDefinition(String(descriptor.name)), mDescriptor(descriptor)
    {
    }

    SmartPtr<Type> getType() const override
    {
        // A built-in type is answered without touching the model; the other two kinds are looked
        // up again at each call.
        if (mDescriptor.builtinType) {
            return mDescriptor.builtinType();
        }
        Model* model = getModel();
        if (mDescriptor.enumeration) {
            EnumDefinition* enumeration = findEnum(*model, *mDescriptor.enumeration);
            BASE_ASSERT(enumeration, "The enumeration of a generated parameter is not registered");
            return enumeration->getType();
        }
        // Reached by elimination: className is read without a test, relying on the descriptor
        // setting exactly one of the three kinds.
        ClassDefinition* classDefinition = model->getClass(String(mDescriptor.className));
        BASE_ASSERT(classDefinition, "The class of a generated parameter is not registered");
        return classDefinition->getType();
    }

private:
    const ParameterDescriptor& mDescriptor;
};

// One operation of a model class, driven wholly by its row: no subclass per operation is needed,
// since the handler's function pointer already knows the class and the method.
class GeneratedOperationDefinition final : public OperationDefinition {
public:
    explicit GeneratedOperationDefinition(const MemberDescriptor& row)
        : OperationDefinition(String(row.name), row.id),
          mHandler(descriptorOf(row).handler),
          mReducible((row.flags & MEMBER_NOT_REDUCIBLE) == 0),
          mFlushedOperationName(descriptorOf(row).flushedOperation)
    {
        const std::span<const ParameterDescriptor> parameters = descriptorOf(row).parameters;
        // invoke checks the arguments against the parameters only, so the method must take exactly those.
        if (parameters.size() != mHandler.parameterCount) {
            // For example, a method of two values with one declared parameter would pass the count
            // check with one argument, and unpacking would then read arguments[1], past the end.
            BASE_ILLEGAL_STATE(String("The parameters of operation ") + row.name + " do not match its method");
        }
        for (const ParameterDescriptor& parameter : parameters) {
            addParameter(new GeneratedParameterDefinition(parameter));
        }
    }

    void invoke(ModelObject& object, const Arguments& arguments) override
    {
        // Must come before the handler, which indexes arguments by the method's parameter
        // positions with no bounds check of its own.
        checkArgumentCount(arguments.size());
        mHandler.call(object, arguments, *this);
    }

    bool isReducible() const override { return mReducible; }

    // The constructor keeps only the name, because the operation it names may belong to a row that
    // is created later.
    void linkFlushedOperation(const ClassDefinition& classDefinition)
    {
        if (!mFlushedOperationName) {
            return;
        }
        // The cast gives null both for an unknown name and for a member that is not an operation,
        // such as an attribute.
        auto* flushed = dynamic_cast<OperationDefinition*>(classDefinition.getMember(String(mFlushedOperationName)));
        BASE_ASSERT(flushed, "The flushed operation of a generated operation is not one of its class");
        setFlushedOperation(flushed);
    }

private:
    static const OperationDescriptor& descriptorOf(const MemberDescriptor& row)
    {
        // details is untyped, so this cast holds only for rows made with operation(), which pairs
        // the descriptor with OperationDescriptor::create.
        return *static_cast<const OperationDescriptor*>(row.details);
    }

    const OperationHandler mHandler;
    const bool mReducible;
    // Points at the descriptor's own text, not a copy; null when nothing has to be flushed first.
    const char* const mFlushedOperationName;
};

/// The value of argument when it is a Box; read answers it (a member function of Box).
template <typename Box, typename T, typename Read>
bool unpackBox(const Object* argument, T& value, Read read)
{
    // A null argument also fails the cast, so it is refused as a mismatch and value keeps what it
    // held.
    const auto* box = dynamic_cast<const Box*>(argument);
    if (box) {
        value = (box->*read)();
    }
    return box != nullptr;
}

} // namespace

MemberDefinition* OperationDescriptor::create(const MemberDescriptor& row)
{
    return new GeneratedOperationDefinition(row);
}

void linkFlushedOperations(const ClassDefinition& classDefinition)
{
    for (OperationDefinition* operation : classDefinition.getOperations()) {
        // Operations defined by other classes are passed over; only the generated ones carry a
        // name to link.
        if (auto* generated = dynamic_cast<GeneratedOperationDefinition*>(operation)) {
            generated->linkFlushedOperation(classDefinition);
        }
    }
}

// argumentAt picks among these overloads by the method's parameter type without const and
// reference, so const String& uses the String one. The result tells whether the argument fits, not
// its value: a boxed false sets value to false and answers true.
bool unpackArgument(const Object* argument, bool& value)
{
    return unpackBox<base::core::BoolObject>(argument, value, &base::core::BoolObject::boolValue);
}

bool unpackArgument(const Object* argument, std::int32_t& value)
{
    return unpackBox<base::core::Int32>(argument, value, &base::core::Int32::value);
}

bool unpackArgument(const Object* argument, std::int64_t& value)
{
    return unpackBox<base::core::Int64>(argument, value, &base::core::Int64::value);
}

bool unpackArgument(const Object* argument, float& value)
{
    return unpackBox<base::core::Float>(argument, value, &base::core::Float::value);
}

bool unpackArgument(const Object* argument, double& value)
{
    return unpackBox<base::core::Double>(argument, value, &base::core::Double::value);
}

bool unpackArgument(const Object* argument, String& value)
{
    return unpackBox<base::core::Value<String>>(argument, value, &base::core::Value<String>::get);
}

void throwArgumentMismatch(const OperationDefinition& operation, std::size_t index)
{
    const ParameterDefinition& parameter = *operation.getParameter(index);
    base::core::StringBuilder message;
    message.append("Argument ");
    // index counts from 0 and the message from 1, so index 0 is reported as "Argument 1".
    message.append(std::to_string(index + 1).c_str());
    message.append(" of operation ");
    message.append(operation.getQualifiedName());
    message.append(" does not fit parameter ");
    message.append(parameter.getName());
    if (const SmartPtr<Type> type = parameter.getType()) {
        message.append(" of type ");
        message.append(type->toString());
    }
    throw OperationArgumentException(message.toString());
}

void recordInvocation(ModelObject& object, OperationDefinition& operation,
                      std::span<const OperationArgument> arguments)
{
    // Without a recorder the call is dropped silently. The arguments are only a view of the
    // caller's array, which in forwardOperation ends with that call.
    if (ChangeRecorder* recorder = findChangeRecorder(object)) {
        recorder->addTypedInvokeOperation(object, operation, arguments);
    }
}

void recordInvocation(ModelObject& object, const MemberDescriptor& row, std::span<const OperationArgument> arguments)
{
    // Tested first, so that an object without a recorder costs no member lookup.
    ChangeRecorder* recorder = findChangeRecorder(object);
    if (!recorder) {
        return;
    }
    const ClassDefinition& classDefinition = *object.getClassDefinition();
    // An id of 0 stands for a row without one, and the member is then found by name.
    auto* operation = dynamic_cast<OperationDefinition*>(row.id != 0 ? classDefinition.getMember(row.id)
                                                                      : classDefinition.getMember(String(row.name)));
    BASE_ASSERT(operation, "The object's class does not have the forwarded operation");
    recorder->addTypedInvokeOperation(object, *operation, arguments);
}

void refuseOperation(const ModelObject& object, const char* name)
{
    // Thrown whether or not the object has a recorder, unlike recordInvocation, which returns
    // quietly without one.
    throw OperationArgumentException(String("The engine does not perform the operation ") + String(name) +
                                     String(" on an object of type ") + object.getClassDefinition()->getName());
}

} // namespace orrery::core
