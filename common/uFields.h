// The one set of readers for fields of received messages: every handler and every message
// reader converts texts through these, so a malformed field fails the same way everywhere.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/uHelper.h"

// A field that is missing where it is required, or whose text is not of its form. The
// messenger's dispatcher logs it and ends the requester's connection; nothing of the request
// is acted on.
class EMalformedField : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Texts ----

// Without leading and trailing blanks (space, tab, CR, LF).
std::string TrimText(std::string_view text);
// ASCII letters lower-cased, every other byte as it is.
std::string LowerText(std::string_view text);

// A signed 32-bit decimal integer: blanks around it allowed, an optional "+" or "-", then
// digits only. Anything else, the empty text and values out of range raise EMalformedField.
int32_t TextToInteger(std::string_view text);
// "true" or "false" in any letter case, or a decimal number (fraction and exponent allowed):
// 0 is false, any other number true. Blanks around it allowed. Anything else raises
// EMalformedField ("yes" and the empty text too).
bool TextToBoolean(std::string_view text);
// A protocol timestamp; a malformed one raises EMalformedField.
TDateTime TextToStamp(std::string_view text);

// ---- Fields of an element ----

// The attribute's text; the empty text when it is missing.
std::string ReadText(const platform::xml::Element& e, std::string_view name);
// The attribute's text; raises EMalformedField when it is missing.
std::string ReadRequiredText(const platform::xml::Element& e, std::string_view name);
// The attribute's text without blanks around it; the empty text when it is missing.
std::string ReadTrimmedText(const platform::xml::Element& e, std::string_view name);
// The attribute read with the rules above; missing counts as malformed.
int32_t ReadInteger(const platform::xml::Element& e, std::string_view name);
bool ReadBoolean(const platform::xml::Element& e, std::string_view name);
TDateTime ReadStamp(const platform::xml::Element& e, std::string_view name);
// The first child of that name; raises EMalformedField when there is none.
platform::xml::Element ReadRequiredChild(const platform::xml::Element& e, std::string_view name);
// Text of the first child of that name; the empty text when there is none. Required: raises
// when the child is missing (an empty child is fine).
std::string ReadChildText(const platform::xml::Element& e, std::string_view name, bool required = false);
