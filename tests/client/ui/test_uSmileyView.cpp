/*
 * Tests smiley loading and rendering. TSmileys loads a folder of a list file and numbered
 * pictures, and missing pictures cut down what can be shown. SplitSmileyText and SmileyTextToHtml
 * turn text into pieces or escaped HTML with image tags. AddSmileyText and AddSmileyTextToCell
 * write into a QTextBrowser document and register each picture as an image resource. Image
 * characters in the document are counted to check how many smileys became pictures.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextTable>

#include "client/ui/uSmileyView.h"
#include "ui_test_support.h"

namespace {

// Each image in a QTextDocument is one character of an image-format fragment, so summing those
// fragments' lengths counts the pictures.
int ImagesIn(const QTextDocument* doc) {
  int n = 0;
  for (QTextBlock b = doc->begin(); b != doc->end(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isImageFormat()) n += it.fragment().length();
  return n;
}

TSmileys Loaded() {
  TSmileys s;
  s.Load(VYK_CLIENT_RUN_DIR "/Smileys");
  return s;
}

TEST(SmileyFolder, TheBuiltFolderHasEveryPicture) {
  const TSmileys s = Loaded();
  EXPECT_EQ(s.Count(), 12);
  EXPECT_EQ(s.List().Count(), 12);
  EXPECT_EQ(s.List().FirstCode(1), ":)");
  for (int n = 1; n <= 12; ++n) EXPECT_EQ(s.Image(n).size(), QSize(16, 16)) << n;
  // Number 13 is past the 12 loaded pictures, so no image comes back.
  EXPECT_TRUE(s.Image(13).isNull());
}

TEST(SmileyFolder, MissingFolderOrPictureLeavesWhatCanBeShown) {
  TSmileys none;
  none.Load("/nonexistent");
  EXPECT_EQ(none.Count(), 0);
  EXPECT_TRUE(none.List().Empty());

  QTemporaryDir dir;
  QFile::copy(VYK_CLIENT_RUN_DIR "/Smileys/smileys.lst", dir.filePath("smileys.lst"));
  QFile::copy(VYK_CLIENT_RUN_DIR "/Smileys/1.png", dir.filePath("1.png"));
  QFile::copy(VYK_CLIENT_RUN_DIR "/Smileys/3.png", dir.filePath("3.png"));
  TSmileys partial;
  partial.Load(dir.path());
  // The list and two pictures are copied, yet only one smiley counts.
  EXPECT_EQ(partial.Count(), 1);
  EXPECT_EQ(SplitSmileyText(partial.List(), ":) ;)").size(), 2u);  // ";)" stays text
}

TEST(SmileyHtml, TextIsEscapedAndSmileysAreImages) {
  // Each special character is escaped, ":)" becomes picture 1 at 16 x 16, and the newline becomes
  // a line break.
  EXPECT_EQ(SmileyTextToHtml(TSmileyList::Parse("1 :)\n"), "<b>&'\"</b> :)\nx"),
            "&lt;b&gt;&amp;&#39;&quot;&lt;/b&gt; <img src=\"smiley:1\" width=\"16\" height=\"16\"><br>x");
  EXPECT_EQ(SmileyTextToHtml(TSmileyList::Parse("1 :)\n"), "<img src=x>", "s"), "&lt;img src=x&gt;");
}

TEST(SmileyView, TextPiecesSmileysAndParagraphs) {
  const TSmileys s = Loaded();
  QTextBrowser view;
  QTextCharFormat fmt;
  fmt.setForeground(QColor(20, 60, 160));
  // "\r\n" makes one paragraph break, so two blocks; ":)" and "(L)" become the two pictures while
  // the markup stays literal text.
  AddSmileyText(&view, s, "Hello :) <b>not bold</b>\r\nsecond line (L)", fmt);
  const QTextDocument* doc = view.document();
  EXPECT_EQ(doc->blockCount(), 2);
  EXPECT_EQ(ImagesIn(doc), 2);
  EXPECT_TRUE(doc->toPlainText().contains("<b>not bold</b>"));
  EXPECT_FALSE(doc->resource(QTextDocument::ImageResource, QUrl(SmileyResourceName(1))).isNull());
}

TEST(SmileyView, CellsStartAParagraphAndChatLooksRight) {
  const TSmileys s = Loaded();
  QTextBrowser view;
  view.resize(360, 220);
  QTextCursor c(view.document());
  QTextTableFormat tf;
  tf.setBorder(0);
  tf.setCellPadding(2);
  QTextTable* table = c.insertTable(3, 2, tf);
  QTextCharFormat who, text;
  who.setFontWeight(QFont::Bold);
  who.setForeground(QColor(0, 90, 180));
  const char* lines[][2] = {{"alice", "Hi Bob :-) ready for lunch?"},
                            {"bob", "Sure :D give me 5 min (*)"},
                            {"alice", "Great (L)\nSee you at the door ;)"}};
  for (int r = 0; r < 3; ++r) {
    AddSmileyTextToCell(table->cellAt(r, 0), s, lines[r][0], who, {});
    AddSmileyTextToCell(table->cellAt(r, 1), s, lines[r][1], text, {});
  }
  // The cell's first block begins with the message itself, not an empty paragraph.
  EXPECT_EQ(table->cellAt(2, 1).firstCursorPosition().block().text().startsWith("Great"), true);
  // ":-)", ":D", "(*)", "(L)" and ";)" in the messages give five pictures.
  EXPECT_EQ(ImagesIn(view.document()), 5);
  view.show();
  vyktest::SaveScreenshot(&view, "smiley_chat");
}

}  // namespace
