// Thin RAII wrapper over libxml2 for wire messages and configuration files.
// Parsing never loads external resources, never substitutes entities and refuses a DOCTYPE.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

typedef struct _xmlDoc xmlDoc;
typedef struct _xmlNode xmlNode;

namespace platform::xml {

class XmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Text that XML 1.0 can carry: drops C0 controls other than TAB, CR and LF, and the
// non-characters U+FFFE/U+FFFF; an invalid UTF-8 sequence becomes U+FFFD.
std::string SanitizeText(std::string_view text);

// Non-owning handle on an element of a Document; valid while the document lives.
class Element {
 public:
  Element() = default;
  explicit Element(xmlNode* node) : node_(node) {}

  bool IsNull() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }

  std::string Name() const;
  // The attribute's value, or nothing when the element has no such attribute (case-sensitive).
  std::optional<std::string> FindAttribute(std::string_view name) const;
  std::string Attribute(std::string_view name) const { return FindAttribute(name).value_or(""); }
  void SetAttribute(std::string_view name, std::string_view value);
  std::vector<std::pair<std::string, std::string>> Attributes() const;

  // Concatenated text content; nothing when the element has no content at all.
  std::optional<std::string> FindText() const;
  std::string Text() const { return FindText().value_or(""); }
  void SetText(std::string_view text);

  Element AddChild(std::string_view name);
  Element AddTextChild(std::string_view name, std::string_view text);
  // First child element with that name (case-sensitive), or a null element.
  Element Child(std::string_view name) const;
  std::vector<Element> Children() const;
  // Walks child names separated by "/" ("Servers/Messenger/Port").
  Element Path(std::string_view path) const;

  xmlNode* raw() const { return node_; }

 private:
  xmlNode* node_ = nullptr;
};

class Document {
 public:
  Document();  // empty document, UTF-8
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Parses a whole document from memory; throws XmlError on malformed text or a DOCTYPE.
  static Document Parse(std::string_view text);
  static Document ParseFile(const std::string& path);

  Element CreateRoot(std::string_view name);
  Element Root() const;

  // The document as UTF-8 text. With the declaration, its first line is
  // <?xml version="1.0" encoding="UTF-8"?>. Lines end with LF.
  std::string Serialize(bool withDeclaration = true, bool indent = false) const;
  // Writes the document with declaration and indentation, replacing the file.
  void SaveFile(const std::string& path) const;

 private:
  explicit Document(xmlDoc* doc) : doc_(doc) {}
  xmlDoc* doc_ = nullptr;
};

}  // namespace platform::xml
