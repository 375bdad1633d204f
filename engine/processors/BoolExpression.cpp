/*
 * Turns text such as "a&!b" into a tree of expression nodes by recursive descent. Parser pulls
 * tokens one at a time from BoolExpressionTokenizer and decides by the current one alone:
 * expression() joins operands, and factor() reads one operand and calls expression() again for
 * parentheses. Each leaf gets a pointer into the caller's values, not a value read while parsing.
 * Errors go to parseError(), which does not return.
 */
#include "engine/processors/BoolExpression.h"

#include "base/core/Assert.h"

namespace engine {

namespace {

constexpr char LAST_LETTER = 'h';

[[noreturn]] void parseError()
{
    BASE_ILLEGAL_STATE("Parsing error: expected token not found");
}

/// The grammar over one tokenizer; each rule leaves the tokenizer on the token after what it read.
class Parser {
public:
    // Reads the first token, since the rules expect theirs to be current already.
    Parser(const char* text, const std::uint8_t* values) : mTokens(text), mValues(values) { mTokens.next(); }

    std::unique_ptr<BoolExpression> parse()
    {
        std::unique_ptr<BoolExpression> root = expression();
        // Rejects leftovers: in "a b" expression() stops at b, which is not the end.
        mTokens.expect(Token::END_OF_STREAM);
        return root;
    }

private:
    std::unique_ptr<BoolExpression> expression()
    {
        std::unique_ptr<BoolExpression> left = factor();
        // AND binds tighter than OR. After an OR the inner loop first gathers the whole run of
        // ANDs on its right, so "a|b&c" becomes a|(b&c), while "a&b|c" becomes (a&b)|c. Any other
        // token, such as a closing parenthesis, is left for the caller.
        while (!mTokens.atEnd()) {
            const Token::Type type = mTokens.current().getType();
            if (type == Token::AND) {
                mTokens.next();
                left = std::make_unique<BoolAndExpression>(std::move(left), factor());
            } else if (type == Token::OR) {
                mTokens.next();
                std::unique_ptr<BoolExpression> right = factor();
                while (!mTokens.atEnd() && mTokens.current().getType() == Token::AND) {
                    mTokens.next();
                    right = std::make_unique<BoolAndExpression>(std::move(right), factor());
                }
                left = std::make_unique<BoolOrExpression>(std::move(left), std::move(right));
            } else {
                break;
            }
        }
        return left;
    }

    /// An operand, or a negated one, never missing.
    std::unique_ptr<BoolExpression> factor()
    {
        std::unique_ptr<BoolExpression> operand;
        if (!mTokens.atEnd()) {
            const Token::Type type = mTokens.current().getType();
            if (type == Token::IDENTIFIER) {
                mTokens.next();
                // The identifier has just moved to the previous slot and is destroyed by the
                // following next(), so its letter is copied out at once.
                const char letter = static_cast<const IdentifierToken*>(mTokens.previous())->getLetter();
                if (letter > LAST_LETTER) {
                    parseError();
                }
                // The letter picks the slot: 'c' points at mValues + 2.
                operand = std::make_unique<ValueBoolExpression>(mValues + (letter - 'a'));
            } else if (type == Token::OPEN_PARENTHESIS) {
                mTokens.next();
                operand = expression();
                mTokens.expect(Token::CLOSE_PARENTHESIS);
            }
        }
        // A negation takes just one factor, so "!a&b" is (!a)&b, and "!!a" nests two negations
        // through the recursion.
        while (!mTokens.atEnd() && mTokens.current().getType() == Token::EXCLAMATION_MARK) {
            mTokens.next();
            operand = std::make_unique<BoolNotExpression>(factor());
        }
        // Catches empty text, "()" and an operator with nothing after it.
        if (operand == nullptr) {
            parseError();
        }
        return operand;
    }

    BoolExpressionTokenizer mTokens;
    const std::uint8_t* mValues;
};

} // namespace

template <Token::Type TYPE>
const char* FixedToken<TYPE>::getText() const
{
    switch (TYPE) {
    case AND: return "&";
    case OR: return "|";
    case OPEN_PARENTHESIS: return "(";
    case CLOSE_PARENTHESIS: return ")";
    case EXCLAMATION_MARK: return "!";
    default: return nullptr;
    }
}

// The member template is defined in this source file, so each token type used elsewhere has to be
// instantiated here, or linking fails.
template class FixedToken<Token::AND>;
template class FixedToken<Token::OR>;
template class FixedToken<Token::OPEN_PARENTHESIS>;
template class FixedToken<Token::CLOSE_PARENTHESIS>;
template class FixedToken<Token::EXCLAMATION_MARK>;
template class FixedToken<Token::END_OF_STREAM>;
template class FixedToken<Token::UNDEFINED>;

BoolExpressionTokenizer::BoolExpressionTokenizer(const char* text)
    : mText(text), mCurrent(std::make_unique<UndefinedToken>())
{
}

std::unique_ptr<Token> BoolExpressionTokenizer::readToken()
{
    // Once the terminator was read the position lies past it, so the text must not be touched
    // again.
    if (mEnd) {
        return std::make_unique<EndOfStreamToken>();
    }
    while (mText[mPosition] == ' ') {
        ++mPosition;
    }
    const char byte = mText[mPosition++];
    switch (byte) {
    case '\0': mEnd = true; return std::make_unique<EndOfStreamToken>();
    case '!': return std::make_unique<ExclamationMarkToken>();
    case '&': return std::make_unique<BooleanAndToken>();
    case '(': return std::make_unique<OpenParanthesisToken>();
    case ')': return std::make_unique<CloseParanthesisToken>();
    case '|': return std::make_unique<BooleanOrToken>();
    default:
        if (byte >= 'a' && byte <= 'z') {
            return std::make_unique<IdentifierToken>(byte);
        }
        // An unknown byte, including a tab, is no error yet; no grammar rule accepts the token, so
        // the parser fails on it.
        return std::make_unique<UndefinedToken>();
    }
}

void BoolExpressionTokenizer::next()
{
    std::unique_ptr<Token> token = readToken();
    // Frees the older previous token, so only one token of history is kept.
    mPrevious = std::move(mCurrent);
    mCurrent = std::move(token);
}

void BoolExpressionTokenizer::expect(Token::Type type)
{
    if (mEnd) {
        return;
    }
    if (mCurrent->getType() != type) {
        parseError();
    }
    next();
}

std::unique_ptr<BoolExpression> parseBoolExpression(const char* text, const std::uint8_t* values)
{
    return Parser(text, values).parse();
}

} // namespace engine
