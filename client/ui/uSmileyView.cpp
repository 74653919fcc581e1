/*
 * Turns text that contains smiley codes into rich text in two ways: SmileyTextToHtml builds an
 * HTML string, and AddSmileyText inserts the pieces into a QTextDocument through a cursor. Both
 * walk the Text, Break and Smiley pieces that SplitSmileyText yields for the smiley list held by
 * TSmileys. TSmileys::Load fills that list from a folder together with its 16x16 pictures. The
 * cursor path registers each picture as a document image resource named "smiley:<n>" and then
 * inserts an image that refers to it. The view and table-cell entry points only place a cursor and
 * then hand over to it.
 */
#include "client/ui/uSmileyView.h"

#include <QFile>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextImageFormat>
#include <QUrl>

#include "platform/http/response.h"

TSmileys Smileys;

std::string SmileyTextToHtml(const TSmileyList& list, std::string_view text, std::string_view imagePrefix) {
  using platform::http::HtmlEscape;
  std::string html;
  for (const auto& piece : SplitSmileyText(list, text)) {
    switch (piece.kind) {
      case TSmileyPiece::Text: html += HtmlEscape(piece.text); break;
      case TSmileyPiece::Break: html += "<br>"; break;
      case TSmileyPiece::Smiley:
        // Text is escaped, but the number is not, since it comes from std::to_string; with the
        // default prefix, smiley 3 becomes src="smiley:3".
        html += "<img src=\"" + HtmlEscape(imagePrefix) + std::to_string(piece.number) +
                "\" width=\"16\" height=\"16\">";
        break;
    }
  }
  return html;
}

void TSmileys::Load(const QString& folder) {
  list_ = TSmileyList::LoadFile((folder + "/smileys.lst").toStdString());
  images_.clear();
  // Pictures are read in order, 1.png, 2.png and so on, and reading stops at the first one that
  // fails; with 10 list entries and 5.png missing, only pictures 1 to 4 load.
  for (int n = 1; n <= list_.Count(); ++n) {
    QImage img;
    if (!img.load(folder + "/" + QString::number(n) + ".png", "PNG")) break;
    // Any picture that is not already 16x16 is stretched to that size, and its aspect ratio is not
    // kept.
    images_.push_back(img.size() == QSize(16, 16) ? img : img.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  }
  // The list is cut to the number of pictures loaded, so that a list entry and a picture share
  // each number; in the example above that number is 4.
  list_.LimitTo(static_cast<int>(images_.size()));
}

QImage TSmileys::Image(int number) const {
  // Numbers start at 1 and map to images_[number - 1]; zero, negative or too large numbers give a
  // null QImage.
  return number >= 1 && number <= images_.size() ? images_[number - 1] : QImage();
}

QString SmileyResourceName(int number) { return QStringLiteral("smiley:%1").arg(number); }

void AddSmileyText(QTextCursor& cursor, const TSmileys& smileys, const QString& text, const QTextCharFormat& format,
                   const QTextBlockFormat& blockFormat) {
  QTextDocument* doc = cursor.document();
  for (const TSmileyPiece& piece : SplitSmileyText(smileys.List(), text.toStdString())) {
    switch (piece.kind) {
      case TSmileyPiece::Text: cursor.insertText(QString::fromStdString(piece.text), format); break;
      case TSmileyPiece::Break: cursor.insertBlock(blockFormat, format); break;
      case TSmileyPiece::Smiley: {
        const QString name = SmileyResourceName(piece.number);
        // The resource is added only when the document has none under this name yet, so every use
        // of one smiley in a document shares a single resource.
        if (doc->resource(QTextDocument::ImageResource, QUrl(name)).isNull())
          doc->addResource(QTextDocument::ImageResource, QUrl(name), smileys.Image(piece.number));
        QTextImageFormat img;
        img.setName(name);
        img.setWidth(16);
        img.setHeight(16);
        img.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        cursor.insertImage(img);
        break;
      }
    }
  }
}

void AddSmileyText(QTextEdit* view, const TSmileys& smileys, const QString& text, const QTextCharFormat& format,
                   const QTextBlockFormat& blockFormat) {
  QTextCursor cursor(view->document());
  // The text is always appended after everything the document already holds.
  cursor.movePosition(QTextCursor::End);
  AddSmileyText(cursor, smileys, text, format, blockFormat);
}

void AddSmileyTextToCell(QTextTableCell cell, const TSmileys& smileys, const QString& text,
                         const QTextCharFormat& format, const QTextBlockFormat& blockFormat) {
  // The cursor starts at the cell's last position, so the text goes after what the cell already
  // holds.
  QTextCursor cursor = cell.lastCursorPosition();
  // A cell starts with one empty block: that is the first paragraph; later calls add one.
  if (cell.firstCursorPosition().block() != cursor.block() || !cursor.block().text().isEmpty())
    cursor.insertBlock(blockFormat, format);
  else
    cursor.setBlockFormat(blockFormat);
  AddSmileyText(cursor, smileys, text, format, blockFormat);
}
