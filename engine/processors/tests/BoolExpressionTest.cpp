/*
 * Tests the boolean expression language from text to result. One test prints the parsed tree as
 * text and compares its shape, one evaluates a tree while the bytes behind its letters change, and
 * one steps the tokenizer by hand to the end and beyond. The last feeds the parser texts it must
 * refuse, which ends the process.
 */
#include "engine/processors/BoolExpression.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace engine::tests {

namespace {

/// The tree as text: letters for values, And(…), Or(…), Not(…).
std::string shapeOf(const BoolExpression& node, const std::uint8_t* values)
{
    // A value node keeps a pointer into the array given to the parser, so its distance from the
    // start gives back the letter: values + 2 prints as c. The same array must therefore be passed
    // here and to the parser.
    if (const auto* value = dynamic_cast<const ValueBoolExpression*>(&node)) {
        return std::string(1, static_cast<char>('a' + (value->getValue() - values)));
    }
    if (const auto* negation = dynamic_cast<const BoolNotExpression*>(&node)) {
        return "Not(" + shapeOf(negation->getOperand(), values) + ")";
    }
    // Whatever is neither a value nor a negation must have two operands; the reference cast throws
    // std::bad_cast for another kind of node.
    const auto& pair = dynamic_cast<const TwoOpBoolExpression&>(node);
    const char* name = dynamic_cast<const BoolAndExpression*>(&node) != nullptr ? "And(" : "Or(";
    return name + shapeOf(pair.getLeft(), values) + "," + shapeOf(pair.getRight(), values) + ")";
}

TEST(BoolExpressionTest, ParseTrees)
{
    struct Case {
        const char* text;
        const char* shape;
    };
    // The shapes fix the precedence: & binds tighter than |, equal operators group from the left,
    // and spaces are skipped. The eight values take the letters a to h, so h is the last one
    // allowed.
    const Case cases[] = {
        {"!b&(a|c)", "And(Not(b),Or(a,c))"},
        {"(!b|d)&(a|c)", "And(Or(Not(b),d),Or(a,c))"},
        {"a|b&c", "Or(a,And(b,c))"},
        {"a&b&c", "And(And(a,b),c)"},
        {"a|b|c&d&e", "Or(Or(a,b),And(And(c,d),e))"},
        {" a  &  b ", "And(a,b)"},
        {"!!h", "Not(Not(h))"},
        // A closing parenthesis missing at the very end is accepted.
        {"(a", "a"},
    };
    const std::uint8_t values[8] = {};
    for (const Case& c : cases) {
        EXPECT_EQ(shapeOf(*parseBoolExpression(c.text, values), values), c.shape) << c.text;
    }
}

TEST(BoolExpressionTest, EvaluatesOverTheValuesItPointsAt)
{
    std::uint8_t values[8] = {};
    // Parsed only once: the tree points at the array, so writing new bytes there changes the next
    // evaluation. Any nonzero byte counts as true, as the 7 in the last case shows.
    const auto mute = parseBoolExpression("(!b|d)&(a|c)", values);
    struct Case {
        std::uint8_t a, b, c, d;
        bool result;
    };
    for (const Case c : {Case{0, 0, 0, 0, false}, Case{1, 0, 0, 0, true}, Case{1, 1, 0, 0, false},
                         Case{1, 1, 0, 1, true}, Case{0, 1, 1, 1, true}, Case{0, 0, 7, 0, true}}) {
        values[0] = c.a;
        values[1] = c.b;
        values[2] = c.c;
        values[3] = c.d;
        EXPECT_EQ(mute->evaluate(), c.result) << int{c.a} << int{c.b} << int{c.c} << int{c.d};
    }
}

TEST(BoolExpressionTest, TokensOfAText)
{
    BoolExpressionTokenizer tokenizer("a & (!b)|Z\t");
    // Z and the tab each give an undefined token without text, so unlike a space a tab is not
    // skipped. Calling next at the end is allowed and gives the end token again.
    const std::vector<std::pair<Token::Type, const char*>> expected = {
        {Token::IDENTIFIER, "a"},        {Token::AND, "&"}, {Token::OPEN_PARENTHESIS, "("},
        {Token::EXCLAMATION_MARK, "!"}, {Token::IDENTIFIER, "b"}, {Token::CLOSE_PARENTHESIS, ")"},
        {Token::OR, "|"},                {Token::UNDEFINED, nullptr}, {Token::UNDEFINED, nullptr},
        {Token::END_OF_STREAM, nullptr}, {Token::END_OF_STREAM, nullptr}};
    // Nothing has been read before the first call of next.
    EXPECT_EQ(tokenizer.current().getType(), Token::UNDEFINED);
    for (const auto& [type, text] : expected) {
        tokenizer.next();
        EXPECT_EQ(tokenizer.current().getType(), type);
        if (text == nullptr) {
            EXPECT_EQ(tokenizer.current().getText(), nullptr);
        } else {
            EXPECT_STREQ(tokenizer.current().getText(), text);
        }
    }
    EXPECT_TRUE(tokenizer.atEnd());
    // The last two steps both gave the end token, so the previous token is one as well.
    EXPECT_EQ(tokenizer.previous()->getType(), Token::END_OF_STREAM);
}

TEST(BoolExpressionDeathTest, TextsThatDoNotParseEndTheProcess)
{
    // A missing operand, a token left over, a letter that names no value, a byte outside the language.
    for (const char* text : {"", "a&", "!", "()", "a|", "ab", "a)", "i", "a&z", "A&b", "a&&b"}) {
        // Null is enough for the values because parsing only forms addresses from it. A read
        // through it would end the child process without the expected message.
        EXPECT_DEATH(parseBoolExpression(text, nullptr), "Illegal state: Parsing error: expected token not found")
            << '"' << text << '"';
    }
}

} // namespace

} // namespace engine::tests
