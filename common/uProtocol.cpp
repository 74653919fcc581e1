/*
 * Writes and reads the "text" child that carries a styled body; the writer and the reader must use
 * the same child names.
 */
#include "common/uProtocol.h"

void TFieldWriter::Font(const TFontText& f) {
  e_.Child(std::move(TWireElement("text")
                         .Attr("fontname", f.FontName)
                         .Attr("fontsize", f.FontSize)
                         .Attr("fontcolor", f.FontColor)
                         .Attr("fontstyle", f.FontStyle)
                         .Child("body", f.Body)));
}

// Fails through the Read helpers when the "text" child is missing; fontsize and fontcolor are read
// as integers.
void TFieldReader::Font(TFontText& f) {
  const platform::xml::Element text = ReadRequiredChild(e_, "text");
  f.FontName = ReadRequiredText(text, "fontname");
  f.FontSize = ReadInteger(text, "fontsize");
  f.FontColor = ReadInteger(text, "fontcolor");
  f.FontStyle = ReadRequiredText(text, "fontstyle");
  f.Body = ReadChildText(text, "body", true);
}
