#include "bot/window/memo_line_list.h"

#include <gtest/gtest.h>

#include "tests/bot/window/qt_test_support.h"

namespace bot {
namespace {

TEST(MemoLineList, LinesFollowTheMemoAndItsEdits) {
  testing::App();
  QPlainTextEdit memo;
  TMemoLineList list(memo);
  EXPECT_EQ(list.Count(), 0u);
  list.Append("111");
  list.Append("");
  list.Append("\xC2\xE0\xF1\xFF");  // code page 1251 in, UTF-16 in the memo
  EXPECT_EQ(memo.toPlainText(), QString::fromUtf8("111\n\nВася\n"));
  EXPECT_EQ(list.Count(), 3u);
  EXPECT_EQ(list.Line(2), "\xC2\xE0\xF1\xFF");
  EXPECT_EQ(list.Line(9), "");
  EXPECT_EQ(list.IndexOf(""), 1u);
  EXPECT_EQ(list.IndexOf("\xC2\xE0\xF1\xFF"), 2u);
  EXPECT_EQ(list.Text(), "111\r\n\r\n\xC2\xE0\xF1\xFF");
  list.Delete(0);
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.Line(0), "");
  list.Delete(5);
  EXPECT_EQ(list.Count(), 2u);

  // The operator types into the memo: the list sees it at once, and an append after a
  // last line without a break starts a line of its own.
  memo.setPlainText("123456\n654321");
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.IndexOf("654321"), 1u);
  EXPECT_EQ(list.IndexOf("65432"), TLineList::npos);
  list.Append("777");
  EXPECT_EQ(memo.toPlainText(), "123456\n654321\n777\n");
}

// A list line comes back byte for byte: a non-breaking space (0xA0 in code page 1251) in a
// nickname or a saved text stays one, it does not turn into an ordinary space.
TEST(MemoLineList, KeepsNonBreakingSpaces) {
  testing::App();
  QPlainTextEdit memo;
  TMemoLineList list(memo);
  list.Append("\xC2\xE0\xF1\xFF\xA0");
  EXPECT_EQ(list.Line(0), "\xC2\xE0\xF1\xFF\xA0");
  EXPECT_EQ(list.IndexOf("\xC2\xE0\xF1\xFF\xA0"), 0u);
  EXPECT_EQ(list.IndexOf("\xC2\xE0\xF1\xFF "), TLineList::npos);

  SetMemoLines(memo, {u"a\u00A0b", u"c"});
  EXPECT_EQ(MemoLines(memo), TLines({u"a\u00A0b", u"c"}));
}

}  // namespace
}  // namespace bot
