// Fuzzes the message reader and checks that anything it reads survives a rebuild exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/uHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const TXMLMessage message(std::string(XMLDeclaration) + text);
    TWireElement rebuilt(message.RootName());
    const auto attrs = message.Root().Attributes();
    for (const auto& [name, value] : attrs) rebuilt.Attr(name, value);
    const std::string body = message.ChildValue("body");
    rebuilt.Child("body", body);
    const std::string wire = rebuilt.Wire();
    const TXMLMessage back(wire.substr(0, wire.size() - 1));
    for (const auto& [name, value] : attrs) {
      // Values that XML cannot carry are stripped by the builder; all others come back as read.
      if (platform::xml::SanitizeText(value) == value && back.Attribute(name) != value) std::abort();
    }
    if (platform::xml::SanitizeText(body) == body && back.ChildValue("body") != body) std::abort();
  } catch (const platform::xml::XmlError&) {
  }
  return 0;
}
