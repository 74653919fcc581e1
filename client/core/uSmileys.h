// Smiley codes in chat, conference and announcement texts: the list of codes and the split
// of a text into plain pieces, smileys and paragraph breaks. Widgets turn the pieces into
// rich text (client/ui/uSmileyView); nothing here knows about pixels or markup.
//
// The split never inserts marks into the text: it records which characters each smiley
// replaces, so that no received text can be mistaken for a smiley or make the split loop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One line of the smiley list: picture number (from 1) and one of its codes.
struct TSmileyCode {
  int Number = 0;
  std::string Code;
};

class TSmileyList {
 public:
  // Lines "<number> <code>": the code is everything after the first blank, blanks included.
  // Lines without a positive number or with an empty code, or a code holding a control
  // character, are skipped. The picture count is the number on the last line kept.
  static TSmileyList Parse(std::string_view text);
  // The list file; an empty list when it cannot be read.
  static TSmileyList LoadFile(const std::string& path);

  const std::vector<TSmileyCode>& Codes() const { return codes_; }
  int Count() const { return count_; }
  bool Empty() const { return codes_.empty(); }
  // The code of the first line that carries Number (what a palette inserts); empty when none.
  std::string FirstCode(int number) const;
  // Keeps only the lines whose number is 1..count (pictures that were found).
  void LimitTo(int count);

 private:
  std::vector<TSmileyCode> codes_;
  int count_ = 0;
};

struct TSmileyPiece {
  enum Kind { Text, Smiley, Break };
  Kind kind = Text;
  std::string text;  // Text: the characters as received
  int number = 0;    // Smiley: the picture number
  bool operator==(const TSmileyPiece&) const = default;
};

// Splits Text into pieces. Every occurrence of every code becomes a smiley: passes over the
// list repeat, each line taking the first remaining occurrence of its code per pass, so where
// codes overlap the line that comes first wins at each pass. A CR or LF ends a paragraph; a
// CR or LF directly after it is taken with it, so any pair of them is one break. Control
// characters other than TAB are dropped. Runs in time linear in the text per pass and line.
std::vector<TSmileyPiece> SplitSmileyText(const TSmileyList& list, std::string_view text);
