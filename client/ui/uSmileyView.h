// The smileys of the program folder and their rendering into Qt rich text.
#pragma once

#include <QImage>
#include <QString>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextTableCell>
#include <QVector>

#include "client/core/uSmileys.h"

class QTextEdit;

// The global smiley list and its 16x16 pictures ("Smileys" and "SmileyImages").
class TSmileys {
 public:
  // LoadSmileys: <folder>/smileys.lst and <folder>/<n>.png. A missing folder or list leaves
  // no smileys; a missing or unreadable picture keeps only the numbers before it. Never raises.
  void Load(const QString& folder);
  const TSmileyList& List() const { return list_; }
  // Picture of smiley Number (from 1); null when there is none.
  QImage Image(int number) const;
  int Count() const { return static_cast<int>(images_.size()); }

 private:
  TSmileyList list_;
  QVector<QImage> images_;
};

extern TSmileys Smileys;

// The text as a rich-text fragment: text escaped, smileys as 16x16 images named
// ImagePrefix + number, breaks as <br>. Received text can never become markup.
std::string SmileyTextToHtml(const TSmileyList& list, std::string_view text,
                             std::string_view imagePrefix = "smiley:");

// Resource name of a smiley picture inside a text document.
QString SmileyResourceName(int number);

// AddSmileyText: appends Text at the end of the view's document, codes as pictures, each
// text piece in Format, each CR/LF pair a new paragraph in BlockFormat. Text is always
// inserted as text, never parsed as markup.
void AddSmileyText(QTextEdit* view, const TSmileys& smileys, const QString& text,
                   const QTextCharFormat& format, const QTextBlockFormat& blockFormat = {});
// The same at a cursor (used for the cell routine and by the two above).
void AddSmileyText(QTextCursor& cursor, const TSmileys& smileys, const QString& text,
                   const QTextCharFormat& format, const QTextBlockFormat& blockFormat);
// AddSmileyTextToCell: the text into a table cell, starting with a new paragraph.
void AddSmileyTextToCell(QTextTableCell cell, const TSmileys& smileys, const QString& text,
                         const QTextCharFormat& format, const QTextBlockFormat& blockFormat);
