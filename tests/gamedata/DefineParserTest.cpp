// The enum header parser: accepted forms, the values it assigns and every error
// text with its file and line.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <utility>

using namespace Corvel3D;
using gamedata_test::CapturingLogger;
using gamedata_test::ParseText;

namespace {

using Expected = std::vector<std::pair<std::string, int32_t>>;

Expected Entries(const CDefineHandlers& defines) {
  Expected entries;
  for (const tDefine& define : defines.GetDefines())
    entries.emplace_back(define.m_Name, define.GetSigned());
  return entries;
}

struct AcceptedCase {
  const char* m_szName;
  std::string m_Text;
  Expected m_Entries;
};

class AcceptedHeaders : public testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedHeaders, DefineTheEnumerators) {
  CDefineHandlers defines;
  CapturingLogger logger;
  EXPECT_TRUE(ParseText(GetParam().m_Text, defines, logger));
  EXPECT_TRUE(logger.m_Messages.empty()) << logger.m_Messages.front().m_Text;
  EXPECT_EQ(Entries(defines), GetParam().m_Entries);
  for (const tDefine& define : defines.GetDefines())
    EXPECT_EQ(define.m_Kind, DEFINE_SIGNED);
}

INSTANTIATE_TEST_SUITE_P(
    Parser, AcceptedHeaders,
    testing::Values(
        AcceptedCase{"UnderlyingTypeAndReferences",
                     "enum E : uint32_t { A, B, C = 0x10, D = C, E, };",
                     {{"A", 0}, {"B", 1}, {"C", 16}, {"D", 16}, {"E", 17}}},
        AcceptedCase{"ModifierThenType", "enum E : unsigned int { A };", {{"A", 0}}},
        AcceptedCase{"NoUnderlyingType", "enum E { A, B };", {{"A", 0}, {"B", 1}}},
        AcceptedCase{"LastExplicitValueWithoutComma", "enum E { A = 5 };\nenum F { B };", {{"A", 5}, {"B", 0}}},
        AcceptedCase{"PreprocessorLinesIgnored",
                     "#pragma once\n#include <stdint.h>\n#define X 4\nenum E { A = 3, B, };",
                     {{"A", 3}, {"B", 4}}},
        AcceptedCase{
            "CommentsIgnored", "// one\n/* two\n three */ enum /* in */ E { A, // x\n B, };", {{"A", 0}, {"B", 1}}},
        AcceptedCase{"ForwardDeclaration", "enum A;\nenum B { X, };", {{"X", 0}}}, AcceptedCase{"EmptyText", "", {}},
        AcceptedCase{"EmptyBody", "enum E { };", {}},
        AcceptedCase{"NumberForms",
                     "enum E { H = 0XfF, O = 017, Z = 0, C = 'a', W = 4294967297, };",
                     {{"H", 255}, {"O", 15}, {"Z", 0}, {"C", 97}, {"W", 1}}},
        AcceptedCase{"FullWidthHexIsSigned", "enum E : uint32_t { M = 0xFFFFFFFF, N, };", {{"M", -1}, {"N", 0}}},
        AcceptedCase{"ReferenceAcrossEnumsOfOneFile",
                     "enum A { X = 7, };\nenum B : Sint16 { Y = X, Z, };",
                     {{"X", 7}, {"Y", 7}, {"Z", 8}}},
        AcceptedCase{"EveryRegisteredType",
                     "enum A : char { a }; enum B : signed short { b }; enum C : long { c };"
                     "enum D : Uint64 { d }; enum F : uint8_t { f }; enum G : int16_t { g };",
                     {{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}, {"f", 0}, {"g", 0}}},
        AcceptedCase{"ByteOrderMark",
                     "\xEF\xBB\xBF"
                     "enum E { A = 2, };",
                     {{"A", 2}}}),
    [](const testing::TestParamInfo<AcceptedCase>& info) { return std::string(info.param.m_szName); });

struct RejectedCase {
  const char* m_szName;
  std::string m_Text;
  std::string m_Message;  // the whole logged line
  Expected m_Entries;     // what stays defined
};

class RejectedHeaders : public testing::TestWithParam<RejectedCase> {};

TEST_P(RejectedHeaders, LogOneErrorWithFileAndLine) {
  CDefineHandlers defines;
  CapturingLogger logger;
  EXPECT_FALSE(ParseText(GetParam().m_Text, defines, logger, "GTAInterface/Test.h"));
  ASSERT_EQ(logger.m_Messages.size(), 1u);
  EXPECT_EQ(logger.m_Messages[0].m_Type, LOGTYPE_ERROR);
  EXPECT_EQ(logger.m_Messages[0].m_Text, GetParam().m_Message);
  EXPECT_EQ(Entries(defines), GetParam().m_Entries);
}

INSTANTIATE_TEST_SUITE_P(
    Parser, RejectedHeaders,
    testing::Values(
        RejectedCase{"StringValue",
                     "enum E {\n A,\n B = \"text\",\n};",
                     "GTAInterface/Test.h(3): unexpected 'string'",
                     {{"A", 0}}},
        RejectedCase{"NotAnEnumAfterCommentsAndPreprocessor",
                     "// c\n/* x\n*/\n#define X\nstruct S {};",
                     "GTAInterface/Test.h(5): unexpected identifier 'struct'",
                     {}},
        RejectedCase{"StartsWithPunctuation", "{ A };", "GTAInterface/Test.h(1): unexpected '{'", {}},
        RejectedCase{"UnknownReference",
                     "enum E { A = MISSING, };",
                     "GTAInterface/Test.h(1): unexpected identifier 'MISSING'",
                     {}},
        RejectedCase{"NineHexDigits",
                     "enum E { A, B = 0x123456789, };",
                     "GTAInterface/Test.h(1): too many digits for an Hex number",
                     {{"A", 0}}},
        RejectedCase{"OctalDigitNine",
                     "enum E { A = 010, B = 09, };",
                     "GTAInterface/Test.h(1): invalid octal number",
                     {{"A", 8}}},
        RejectedCase{"MissingExponent", "enum E { A = 1e+, };", "GTAInterface/Test.h(1): exponent expected", {}},
        RejectedCase{"FloatValue", "enum E { A = 1.5, };", "GTAInterface/Test.h(1): unexpected 'float'", {}},
        RejectedCase{"NegativeValue", "enum E { A = -1, };", "GTAInterface/Test.h(1): unexpected '-'", {}},
        RejectedCase{"UnterminatedComment",
                     "enum E { A, };\n/* open\n\n",
                     "GTAInterface/Test.h(4): missing \"*/\" in comment",
                     {{"A", 0}}},
        RejectedCase{
            "UnterminatedString", "enum E { A = \"abc\n};", "GTAInterface/Test.h(2): error parsing the string", {}},
        RejectedCase{"BadEscape", "enum E { A = \"\\q\" };", "GTAInterface/Test.h(1): error parsing the string", {}},
        RejectedCase{
            "ControlCharacter", "enum E {\n\x01 };", "GTAInterface/Test.h(2): unexpected character(control)", {}},
        RejectedCase{"TwoDots", "enum E { A = .. };", "GTAInterface/Test.h(1): invalid token '..'", {}},
        RejectedCase{
            "MissingSemicolon", "enum E { A }", "GTAInterface/Test.h(1): got 'end of file' expected ';'", {{"A", 0}}},
        RejectedCase{"SecondEnumWithoutSemicolon",
                     "enum E { A }\nenum F { B };",
                     "GTAInterface/Test.h(2): got 'TK_ENUM' expected ';'",
                     {{"A", 0}}},
        RejectedCase{"MissingCommaAfterValue",
                     "enum E { A = 1 B };",
                     "GTAInterface/Test.h(1): got 'identifier' expected ','",
                     {{"A", 1}}},
        RejectedCase{"MissingName", "enum { A };", "GTAInterface/Test.h(1): got '{' expected 'identifier'", {}},
        RejectedCase{"UnknownUnderlyingType",
                     "enum E : float { A };",
                     "GTAInterface/Test.h(1): unexpected identifier 'float'",
                     {}},
        RejectedCase{"ModifierWithoutType", "enum E : unsigned { A };", "GTAInterface/Test.h(1): unexpected '{'", {}},
        RejectedCase{
            "TypeWithoutBrace", "enum E : int A };", "GTAInterface/Test.h(1): got 'identifier' expected '{'", {}},
        RejectedCase{
            "KeywordAsEnumerator", "enum E { A, in, };", "GTAInterface/Test.h(1): unexpected 'TK_IN'", {{"A", 0}}},
        RejectedCase{"NameThenOtherToken", "enum E { A; };", "GTAInterface/Test.h(1): unexpected ';'", {}},
        RejectedCase{"ErrorLineWithCarriageReturns",
                     "enum E {\r\n A,\r\n\r\n B = 2.0,\r\n};",
                     "GTAInterface/Test.h(4): unexpected 'float'",
                     {{"A", 0}}},
        RejectedCase{"StopsAtFirstError",
                     "enum A { X, Y, };\nenum B { Z = \"s\", };\nenum C { W, };",
                     "GTAInterface/Test.h(2): unexpected 'string'",
                     {{"X", 0}, {"Y", 1}}}),
    [](const testing::TestParamInfo<RejectedCase>& info) { return std::string(info.param.m_szName); });

TEST(Parser, NamesOfAnotherFileAreUnknown) {
  CDefineHandlers defines;
  CapturingLogger logger;
  ASSERT_TRUE(ParseText("enum A { SHARED = 4, };", defines, logger, "first.h"));
  EXPECT_FALSE(ParseText("enum B { OTHER = SHARED, };", defines, logger, "second.h"));
  ASSERT_EQ(logger.m_Messages.size(), 1u);
  EXPECT_EQ(logger.m_Messages[0].m_Text, "second.h(1): unexpected identifier 'SHARED'");
  EXPECT_EQ(defines.GetCount(), 1u);
}

TEST(Parser, LongMessagesAreCutTo511Characters) {
  CDefineHandlers defines;
  CapturingLogger logger;
  std::string name(1000, 'N');
  EXPECT_FALSE(ParseText("enum E { A = " + name + ", };", defines, logger, "f.h"));
  ASSERT_EQ(logger.m_Messages.size(), 1u);
  std::string expected = "f.h(1): " + std::string("unexpected identifier '" + name).substr(0, 511);
  EXPECT_EQ(logger.m_Messages[0].m_Text, expected);
}

TEST(DefineTable, KeepsOrderKindsAndDuplicates) {
  CDefineHandlers defines;
  defines.Define("A", -5);
  defines.Define("B", 0xFFFFFFF0u);
  defines.Define("A", 7);
  ASSERT_EQ(defines.GetCount(), 3u);
  EXPECT_EQ(defines.GetDefines()[0].m_Kind, DEFINE_SIGNED);
  EXPECT_EQ(defines.GetDefines()[0].GetNumber(), -5);
  EXPECT_EQ(defines.GetDefines()[1].m_Kind, DEFINE_UNSIGNED);
  EXPECT_EQ(defines.GetDefines()[1].GetNumber(), 0xFFFFFFF0ll);
  EXPECT_EQ(defines.Find("A")->GetSigned(), -5);  // the first of that name
  EXPECT_EQ(defines.GetDefines()[2].GetSigned(), 7);
  EXPECT_EQ(defines.Find("C"), nullptr);
}

TEST(Lexer, OperatorsAndKeywords) {
  CLexer lexer(std::string("== != <= >= <=> && || <- << >> >>> :: ++ -- += -= *= /= %= ... -> </ /> "
                           "while foreach let yield __LINE__ rawcall end base delete enum Enum x_1 "
                           "\"s\\n\" 12 1.5e3 ; { #skipped line\n ?"));
  const int expected[] = {TK_EQ,       TK_NE,         TK_LE,     TK_GE,         TK_3WAYSCMP,   TK_AND,
                          TK_OR,       TK_NEWSLOT,    TK_SHIFTL, TK_SHIFTR,     TK_USHIFTR,    TK_DOUBLE_COLON,
                          TK_PLUSPLUS, TK_MINUSMINUS, TK_PLUSEQ, TK_MINUSEQ,    TK_MULEQ,      TK_DIVEQ,
                          TK_MODEQ,    TK_VARPARAMS,  TK_ARROW,  TK_ATTR_OPEN,  TK_ATTR_CLOSE, TK_WHILE,
                          TK_FOREACH,  TK_LET,        TK_YIELD,  TK___LINE__,   TK_RAWCALL,    TK_END,
                          TK_BASE,     TK_DELETE,     TK_ENUM,   TK_IDENTIFIER, TK_IDENTIFIER, TK_STRING_LITERAL,
                          TK_INTEGER,  TK_FLOAT,      ';',       '{',           '?',           0};
  for (int kind : expected)
    ASSERT_EQ(lexer.Lex(), kind) << GetTokenKindName(kind);
  EXPECT_EQ(lexer.GetLine(), 2);
}

TEST(Lexer, LiteralValuesAndLines) {
  CLexer lexer(std::string("x_1\n\"a\\tb\\x41\"\n0x7fffffff 1.25 '\\n'"));
  EXPECT_EQ(lexer.Lex(), TK_IDENTIFIER);
  EXPECT_EQ(lexer.GetString(), "x_1");
  EXPECT_EQ(lexer.Lex(), TK_STRING_LITERAL);
  EXPECT_EQ(lexer.GetString(), "a\tbA");
  EXPECT_EQ(lexer.GetLine(), 2);
  EXPECT_EQ(lexer.Lex(), TK_INTEGER);
  EXPECT_EQ(lexer.GetInteger(), 0x7fffffffu);
  EXPECT_EQ(lexer.Lex(), TK_FLOAT);
  EXPECT_DOUBLE_EQ(lexer.GetFloat(), 1.25);
  EXPECT_EQ(lexer.Lex(), TK_INTEGER);
  EXPECT_EQ(lexer.GetInteger(), uint32_t('\n'));
  EXPECT_EQ(lexer.GetLine(), 3);
}

TEST(Lexer, KindNames) {
  EXPECT_STREQ(GetTokenKindName(258), "identifier");
  EXPECT_STREQ(GetTokenKindName(259), "string");
  EXPECT_STREQ(GetTokenKindName(260), "integer");
  EXPECT_STREQ(GetTokenKindName(283), "let");
  EXPECT_STREQ(GetTokenKindName(292), "yield");
  EXPECT_STREQ(GetTokenKindName(308), "TK_EXTENDS");
  EXPECT_EQ(GetTokenKindName(309), nullptr);
  EXPECT_STREQ(GetTokenKindName(310), "TK_CONSTRUCTOR");
  EXPECT_STREQ(GetTokenKindName(323), "TK_ENUM");
  EXPECT_STREQ(GetTokenKindName(326), "end");
  EXPECT_EQ(GetTokenKindName(327), nullptr);
  EXPECT_EQ(GetTokenKindName('{'), nullptr);
}

}  // namespace
