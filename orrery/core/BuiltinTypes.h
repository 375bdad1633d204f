// orrery/core/BuiltinTypes.h — the seventeen built-in types: bool, the numbers, string, the arrays, UUID, model
// path and void. Each exists once per process, built before main and never changed, so types are compared by
// identity (Int32Type::INSTANCE.get() == &type).
#pragma once

#include "orrery/core/Type.h"

namespace orrery::core {

class BuiltinTypeAttributeDefinition;

class PrimitiveType : public Type {};
class NumericType : public PrimitiveType {};
class IntegerType : public NumericType {};
class RealType : public NumericType {};
class ArrayType : public PrimitiveType {};

class BoolType final : public PrimitiveType {
public:
    static const base::core::SmartPtr<BoolType> INSTANCE;
    base::core::String toString() const override;
    /// Never folds: there is no bool literal.
    base::core::SmartPtr<Expression> createConvertToStringExpression(Expression& operand,
                                                                     TypeMemberDefinition* member) const override;

private:
    BoolType() = default;
};

/// Assignable to int32, int64, float and double.
class Int32Type final : public IntegerType {
public:
    static const base::core::SmartPtr<Int32Type> INSTANCE;
    ~Int32Type() override;
    base::core::String toString() const override;
    bool isAssignableTo(const Type& target) const override;
    /// An int32 literal folds to a string literal.
    base::core::SmartPtr<Expression> createConvertToStringExpression(Expression& operand,
                                                                     TypeMemberDefinition* member) const override;
    /// To double, float or int64 through the type's own conversion members; any other target reports an
    /// illegal state, which ends the process.
    base::core::SmartPtr<Expression> createTypeConversion(Expression& operand, const Type& target) const override;

private:
    Int32Type();

    // Not listed among the members: they serve createTypeConversion only.
    const base::core::SmartPtr<BuiltinTypeAttributeDefinition> mToDouble;
    const base::core::SmartPtr<BuiltinTypeAttributeDefinition> mToFloat;
    const base::core::SmartPtr<BuiltinTypeAttributeDefinition> mToInt64;
};

class Int64Type final : public IntegerType {
public:
    static const base::core::SmartPtr<Int64Type> INSTANCE;
    base::core::String toString() const override;
    /// An int64 literal folds to a string literal.
    base::core::SmartPtr<Expression> createConvertToStringExpression(Expression& operand,
                                                                     TypeMemberDefinition* member) const override;

private:
    Int64Type() = default;
};

/// Assignable to float and double.
class FloatType final : public RealType {
public:
    class DoubleAttributeDefinition;

    static const base::core::SmartPtr<FloatType> INSTANCE;
    ~FloatType() override;
    base::core::String toString() const override;
    bool isAssignableTo(const Type& target) const override;
    /// "string", then a new "double" member.
    void collectMembers(Members& members) const override;
    /// A float literal folds to a string literal.
    base::core::SmartPtr<Expression> createConvertToStringExpression(Expression& operand,
                                                                     TypeMemberDefinition* member) const override;
    /// To double only; any other target reports an illegal state, which ends the process.
    base::core::SmartPtr<Expression> createTypeConversion(Expression& operand, const Type& target) const override;

private:
    FloatType();

    // Serves createTypeConversion, whose expressions need a member that outlives them.
    const base::core::SmartPtr<BuiltinTypeAttributeDefinition> mToDouble;
};

class DoubleType final : public RealType {
public:
    class RoundInt32Attribute;

    static const base::core::SmartPtr<DoubleType> INSTANCE;
    base::core::String toString() const override;
    /// "string", then a new "round_int32" member.
    void collectMembers(Members& members) const override;
    /// A double literal folds to a string literal.
    base::core::SmartPtr<Expression> createConvertToStringExpression(Expression& operand,
                                                                     TypeMemberDefinition* member) const override;

private:
    DoubleType() = default;
};

class StringType final : public PrimitiveType {
public:
    static const base::core::SmartPtr<StringType> INSTANCE;
    base::core::String toString() const override;

private:
    StringType() = default;
};

class BoolArrayType final : public ArrayType {
public:
    static const base::core::SmartPtr<BoolArrayType> INSTANCE;
    base::core::String toString() const override;

private:
    BoolArrayType() = default;
};

class ByteArrayType final : public ArrayType {
public:
    static const base::core::SmartPtr<ByteArrayType> INSTANCE;
    base::core::String toString() const override;

private:
    ByteArrayType() = default;
};

class Int16ArrayType final : public ArrayType {
public:
    static const base::core::SmartPtr<Int16ArrayType> INSTANCE;
    base::core::String toString() const override;

private:
    Int16ArrayType() = default;
};

class Int32ArrayType final : public ArrayType {
public:
    static const base::core::SmartPtr<Int32ArrayType> INSTANCE;
    base::core::String toString() const override;

private:
    Int32ArrayType() = default;
};

class Int64ArrayType final : public ArrayType {
public:
    static const base::core::SmartPtr<Int64ArrayType> INSTANCE;
    base::core::String toString() const override;

private:
    Int64ArrayType() = default;
};

class FloatArrayType final : public ArrayType {
public:
    static const base::core::SmartPtr<FloatArrayType> INSTANCE;
    base::core::String toString() const override;

private:
    FloatArrayType() = default;
};

class DoubleArrayType final : public ArrayType {
public:
    static const base::core::SmartPtr<DoubleArrayType> INSTANCE;
    base::core::String toString() const override;

private:
    DoubleArrayType() = default;
};

class StringArrayType final : public ArrayType {
public:
    static const base::core::SmartPtr<StringArrayType> INSTANCE;
    base::core::String toString() const override;

private:
    StringArrayType() = default;
};

class UUIDType final : public Type {
public:
    static const base::core::SmartPtr<UUIDType> INSTANCE;
    base::core::String toString() const override;

private:
    UUIDType() = default;
};

class ModelPathType final : public Type {
public:
    static const base::core::SmartPtr<ModelPathType> INSTANCE;
    base::core::String toString() const override;

private:
    ModelPathType() = default;
};

class VoidType final : public Type {
public:
    static const base::core::SmartPtr<VoidType> INSTANCE;
    base::core::String toString() const override;
    bool isInstantiable() const override { return false; }

private:
    VoidType() = default;
};

} // namespace orrery::core
