// engine/processors/BoolExpression.h — the small boolean language of the expression processors: letters a
// to h name the processor's input values, '!' negates, '&' and '|' combine (precedence '!', '&', '|'; '&' and
// '|' associate to the left), parentheses group, spaces separate. The tokenizer reads the text one token at a
// time, a recursive-descent parser builds a tree of expression nodes, and the tree evaluates against the
// values it points at. A text that does not parse (a missing operand, a token left over, a letter after h) ends
// the process with "Illegal state: Parsing error: expected token not found": the texts are constants of the
// code that creates the processors. Parsing allocates; evaluating does not.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

namespace engine {

class BoolExpression {
public:
    virtual ~BoolExpression() = default;
    virtual bool evaluate() const = 0;
};

/// One of the processor's values; the byte must outlive the node.
class ValueBoolExpression final : public BoolExpression {
public:
    explicit ValueBoolExpression(const std::uint8_t* value) noexcept : mValue(value) {}
    bool evaluate() const override { return *mValue != 0; }
    const std::uint8_t* getValue() const noexcept { return mValue; }

private:
    const std::uint8_t* mValue;
};

class BoolNotExpression final : public BoolExpression {
public:
    explicit BoolNotExpression(std::unique_ptr<BoolExpression> operand) noexcept : mOperand(std::move(operand)) {}
    bool evaluate() const override { return !mOperand->evaluate(); }
    const BoolExpression& getOperand() const noexcept { return *mOperand; }

private:
    std::unique_ptr<BoolExpression> mOperand;
};

class TwoOpBoolExpression : public BoolExpression {
public:
    ~TwoOpBoolExpression() override
    {
        mRight.reset();
        mLeft.reset();
    }
    const BoolExpression& getLeft() const noexcept { return *mLeft; }
    const BoolExpression& getRight() const noexcept { return *mRight; }

protected:
    TwoOpBoolExpression(std::unique_ptr<BoolExpression> left, std::unique_ptr<BoolExpression> right) noexcept
        : mLeft(std::move(left)), mRight(std::move(right))
    {
    }

    std::unique_ptr<BoolExpression> mLeft;
    std::unique_ptr<BoolExpression> mRight;
};

/// Evaluates the right operand only when the left one is true.
class BoolAndExpression final : public TwoOpBoolExpression {
public:
    BoolAndExpression(std::unique_ptr<BoolExpression> left, std::unique_ptr<BoolExpression> right) noexcept
        : TwoOpBoolExpression(std::move(left), std::move(right))
    {
    }
    bool evaluate() const override { return mLeft->evaluate() && mRight->evaluate(); }
};

/// Evaluates the right operand only when the left one is false.
class BoolOrExpression final : public TwoOpBoolExpression {
public:
    BoolOrExpression(std::unique_ptr<BoolExpression> left, std::unique_ptr<BoolExpression> right) noexcept
        : TwoOpBoolExpression(std::move(left), std::move(right))
    {
    }
    bool evaluate() const override { return mLeft->evaluate() || mRight->evaluate(); }
};

class Token {
public:
    enum Type : std::int32_t {
        AND = 0,
        OR = 1,
        OPEN_PARENTHESIS = 2,
        CLOSE_PARENTHESIS = 3,
        EXCLAMATION_MARK = 4,
        END_OF_STREAM = 5,
        IDENTIFIER = 6,
        UNDEFINED = 7,
    };

    virtual ~Token() = default;
    /// Null for the end of the stream and for an undefined byte.
    virtual const char* getText() const = 0;
    virtual Type getType() const = 0;
};

/// A token of one fixed character, or of none.
template <Token::Type TYPE>
class FixedToken final : public Token {
public:
    const char* getText() const override;
    Type getType() const override { return TYPE; }
};

using BooleanAndToken = FixedToken<Token::AND>;
using BooleanOrToken = FixedToken<Token::OR>;
using OpenParanthesisToken = FixedToken<Token::OPEN_PARENTHESIS>;
using CloseParanthesisToken = FixedToken<Token::CLOSE_PARENTHESIS>;
using ExclamationMarkToken = FixedToken<Token::EXCLAMATION_MARK>;
using EndOfStreamToken = FixedToken<Token::END_OF_STREAM>;
using UndefinedToken = FixedToken<Token::UNDEFINED>;

class IdentifierToken final : public Token {
public:
    explicit IdentifierToken(char letter) noexcept : mText{letter, '\0'} {}
    const char* getText() const override { return mText; }
    Type getType() const override { return IDENTIFIER; }
    char getLetter() const noexcept { return mText[0]; }

private:
    char mText[2];
};

/// Reads tokens from a zero-terminated text that must outlive it.
class BoolExpressionTokenizer {
public:
    /// Starts before the first token, an undefined one current.
    explicit BoolExpressionTokenizer(const char* text);

    /// Reads the next token; the current one becomes the previous one. Throws std::bad_alloc.
    void next();
    /// Reads on when the current token has the type; once the text has ended, does nothing. Any other token
    /// ends the process with the parse error.
    void expect(Token::Type type);

    const Token& current() const noexcept { return *mCurrent; }
    /// Null before the second token.
    const Token* previous() const noexcept { return mPrevious.get(); }
    bool atEnd() const noexcept { return mEnd; }

private:
    std::unique_ptr<Token> readToken();

    const char* mText;
    std::unique_ptr<Token> mCurrent;
    std::unique_ptr<Token> mPrevious;
    std::int32_t mPosition = 0;
    bool mEnd = false;
};

/// The tree of the text, whose letters a to h point at values[0] to values[7]. Off the audio thread; ends the
/// process on a text that does not parse. Throws std::bad_alloc.
std::unique_ptr<BoolExpression> parseBoolExpression(const char* text, const std::uint8_t* values);

} // namespace engine
