// Text handling below the datasets: Windows-1252 conversion, index order, table names.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Collation.h"
#include "TSQLDataSet.h"
#include "Win1252.h"

namespace {
// Converting from UTF-8 to Windows-1252 and back reproduces each string, including the punctuation
// of the high range. On failure Utf8ToWin1252 returns an empty result that tests false.
TEST(Win1252, RoundTripsPortugueseAndTheHighRange) {
  for (std::string s : {"Ácido fólico", "Ômega 3 – 1000 mg", "ção €‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•—˜™š›œžŸ", "plain"}) {
    auto bytes = Utf8ToWin1252(s);
    ASSERT_TRUE(bytes) << s;
    EXPECT_EQ(Win1252ToUtf8(*bytes), s);
  }
  // One accented capital becomes exactly one byte, not a multi-byte sequence.
  EXPECT_EQ(*Utf8ToWin1252("Á"), "\xC1");
}

// The strict converter fails on characters with no Windows-1252 byte and on a truncated UTF-8
// sequence. The lossy converter writes one ? per unmappable character. The reverse direction
// replaces a byte it can't map and does not fail.
TEST(Win1252, CharactersWithoutAByteAreRefusedOrReplaced) {
  EXPECT_FALSE(Utf8ToWin1252("漢字"));
  EXPECT_FALSE(Utf8ToWin1252("\xC3"));  // cut UTF-8 sequence
  EXPECT_EQ(Utf8ToWin1252Lossy("a漢b"), "a?b");
  EXPECT_EQ(Win1252ToUtf8("\x81"), "\xEF\xBF\xBD");
}

// CompareText works on Windows-1252 bytes. It orders by letters first, ignoring accents and case:
// "Acetona" comes before "Ácido" on its third letter, and "Ácido" before "Açúcar". Ties then put
// lower case first, so "acetona" comes before "Acetona" and "vitamina c" before "Vitamina C".
TEST(CompareText, SortsAsAReaderExpects) {
  std::vector<std::string> names;
  for (const char* n : {"Vitamina C", "Ácido fólico", "acetona", "Acetona", "Zinco", "Ômega 3", "Óleo",
                        "Açúcar", "vitamina c", "Ácido"})
    names.push_back(*Utf8ToWin1252(n));
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return CompareText(a, b) < 0; });
  std::vector<std::string> sorted;
  for (const auto& n : names) sorted.push_back(Win1252ToUtf8(n));
  EXPECT_EQ(sorted, (std::vector<std::string>{"acetona", "Acetona", "Ácido", "Ácido fólico", "Açúcar", "Óleo",
                                               "Ômega 3", "vitamina c", "Vitamina C", "Zinco"}));
}

// Only identical bytes compare equal, so a case difference never ties. A proper prefix sorts
// first, and the empty string comes before anything.
TEST(CompareText, EqualOnlyForTheSameBytes) {
  EXPECT_EQ(CompareText("abc", "abc"), 0);
  EXPECT_NE(CompareText("abc", "ABC"), 0);
  EXPECT_LT(CompareText("", "a"), 0);
  EXPECT_LT(CompareText("ab", "abc"), 0);
}

// TableNameOf returns the word after a separate FROM keyword in any case, even across a newline,
// and keeps that word's case. It skips FROM inside longer names, and returns an empty string when
// there is no FROM.
TEST(TableNameOf, TakesTheWordAfterFrom) {
  EXPECT_EQ(TableNameOf("select ESTACAO, NPEDIDO from COMPEDID where X = 1"), "COMPEDID");
  EXPECT_EQ(TableNameOf("SELECT * FROM\n  pedidos"), "pedidos");
  EXPECT_EQ(TableNameOf("select FROMAGE, DATA_FROM from T"), "T");
  EXPECT_EQ(TableNameOf("update X set A = 1"), "");
}
}  // namespace
