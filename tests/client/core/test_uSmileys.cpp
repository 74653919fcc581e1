/*
 * Checks how a smiley list is read from lines of a number and a code, and how SplitSmileyText cuts
 * a message into text, smiley and break pieces against that list. List() builds the list most
 * cases share. T, S and B build the expected pieces so whole vectors compare with EXPECT_EQ.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/core/uSmileys.h"

// A failed comparison shows each piece as T(text), S followed by its number, or B for a break.
void PrintTo(const TSmileyPiece& p, std::ostream* os) {
  *os << (p.kind == TSmileyPiece::Text ? "T(" + p.text + ")" : p.kind == TSmileyPiece::Smiley ? "S" + std::to_string(p.number) : std::string("B"));
}

namespace {

using P = TSmileyPiece;
P T(std::string s) { return {P::Text, std::move(s), 0}; }
P S(int n) { return {P::Smiley, {}, n}; }
P B() { return {P::Break, {}, 0}; }

// Number 1 has two codes, and "ab" and "bc" overlap on the b, which the overlap cases below rely
// on.
TSmileyList List() { return TSmileyList::Parse("1 :)\n1 :-)\n2 :(\n3 ab\n4 bc\n5 1)\n6 01\n"); }

TEST(SmileyList, ParseKeepsCodesWithBlanksAndSkipsBrokenLines) {
  // Of these lines only "1 :)", "2 a b" and "7 (L)" are kept. The lines with a non-number, a zero,
  // an empty code, a control character or a leading blank are dropped. Count() follows the highest
  // number kept (7), not the three codes.
  const auto list = TSmileyList::Parse("1 :)\r\n2 a b\nx :(\n0 zero\n3 \n4\x01x\n 5 y\n\n7 (L)\n");
  ASSERT_EQ(list.Codes().size(), 3u);
  EXPECT_EQ(list.Codes()[1].Code, "a b");
  EXPECT_EQ(list.Count(), 7);
  EXPECT_EQ(list.FirstCode(7), "(L)");
  EXPECT_EQ(List().FirstCode(1), ":)");
  EXPECT_EQ(List().FirstCode(9), "");
  EXPECT_TRUE(TSmileyList::LoadFile("/nonexistent/smileys.lst").Empty());
}

TEST(SmileyList, LimitToDropsPicturesThatWereNotFound) {
  auto list = List();
  // Limiting to 2 keeps all three code entries in Codes(), but number 3's "ab" no longer matches.
  list.LimitTo(2);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Codes().size(), 3u);
  EXPECT_EQ(SplitSmileyText(list, "ab"), std::vector<P>{T("ab")});
}

struct SplitCase {
  const char* name;
  std::string text;
  std::vector<P> pieces;
};

class SmileySplit : public ::testing::TestWithParam<SplitCase> {};

// Every case splits its text against a fresh List().
TEST_P(SmileySplit, Pieces) { EXPECT_EQ(SplitSmileyText(List(), GetParam().text), GetParam().pieces); }

INSTANTIATE_TEST_SUITE_P(
    Cases, SmileySplit,
    ::testing::Values(
        SplitCase{"PlainText", "hello there", {T("hello there")}},
        SplitCase{"CrLfIsOneBreak", "a\r\nb", {T("a"), B(), T("b")}},
        SplitCase{"TwoLfAreOneBreak", "a\n\nb", {T("a"), B(), T("b")}},
        SplitCase{"ThreeLfAreTwoBreaks", "a\n\n\nb", {T("a"), B(), B(), T("b")}},
        SplitCase{"TrailingCrLf", "a\r\n", {T("a"), B()}},
        SplitCase{"ThreeOccurrences", ":):-):)", {S(1), S(1), S(1)}},
        SplitCase{"SmileyBetweenText", "hi :( ok", {T("hi "), S(2), T(" ok")}},
        SplitCase{"SmileyThenBreak", ":)\nx", {S(1), B(), T("x")}},
        // Overlapping codes: the line that comes first in the list takes the overlap.
        SplitCase{"OverlapFirstLineWins", "xabc", {T("x"), S(3), T("c")}},
        SplitCase{"OverlapLaterOccurrence", "bcab", {S(4), S(3)}},
        // A code that would have matched inside the mark of an earlier smiley is just text.
        SplitCase{"NoCodeInsideAReplacement", ":))", {S(1), T(")")}},
        SplitCase{"DigitCodeEnds", "01 01", {S(6), T(" "), S(6)}},
        // Received control characters are never read as markup or marks.
        SplitCase{"BackspaceDigitsAreText", std::string("x\b02y"), {T("x02y")}},
        SplitCase{"TabKept", "a\tb", {T("a\tb")}},
        SplitCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SmileySplit, EmptyListKeepsTextApartFromBreaks) {
  // With no codes at all, line ends still become breaks while ":)" stays text.
  EXPECT_EQ(SplitSmileyText(TSmileyList{}, ":) x\r\ny"), (std::vector<P>{T(":) x"), B(), T("y")}));
}

TEST(SmileySplit, ManySmileysInOneText) {
  std::string text;
  // 20000 matches in a row plus "end" must give exactly 20001 pieces.
  for (int i = 0; i < 20000; ++i) text += ":)";
  text += "end";
  const auto pieces = SplitSmileyText(List(), text);
  ASSERT_EQ(pieces.size(), 20001u);
  EXPECT_EQ(pieces.front(), S(1));
  EXPECT_EQ(pieces.back(), T("end"));
}

}  // namespace
