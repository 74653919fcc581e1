/*
 * Wraps libxml2 for parsing, building and writing XML documents. Parse and ParseFile go through
 * ParseWith, which borrows a parser context from a shared pool. ParseWith refuses any DOCTYPE
 * through SAX hooks, turns off network access and turns libxml2's error output into XmlError.
 * Element is a thin handle over an xmlNode pointer in which null stands for "missing", so lookups
 * chain without checks. Text and attribute values written through Element pass SanitizeText first.
 * Document owns the xmlDoc, is move-only, and Serialize dumps it as UTF-8.
 */
#include "platform/xml/xml.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <cstring>
#include <mutex>
#include <vector>
#include <fstream>
#include <sstream>

namespace platform::xml {
namespace {

// The pointer is valid only while s lives; callers pass temporaries that last to the end of the
// full expression.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

std::string FromXml(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

// The Char ranges of XML 1.0: 0x1 and 0xFFFE are rejected, tab and U+10000 are accepted.
bool IsXmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Encodes a code point in one to four bytes; 0xFFFD gives EF BF BD.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Set while a parse runs; the SAX hook stops the parser at any DOCTYPE.
struct ParseGuard {
  bool sawDoctype = false;
};

// Serves as both the internal and the external subset hook. The flag lets ParseWith report the
// DOCTYPE itself rather than the generic error left by the stop.
void RefuseSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  if (auto* guard = static_cast<ParseGuard*>(ctxt->_private)) guard->sawDoctype = true;
  xmlStopParser(ctxt);
}

// Parser contexts are reused, each by one parse at a time. A context of its own for every
// parse costs a dictionary each, and creating and freeing dictionaries (and every document that
// refers to one) goes through libxml2's one global dictionary lock: with many connection
// threads parsing at once, that lock is where they queue. Documents are built without the
// dictionary (XML_PARSE_NODICT), so a document never refers to a context's. The contexts wait
// in a small shared pool rather than one per thread: a server has thousands of mostly idle
// connection threads, and only a few parse at any moment.
class ParserPool {
 public:
  ~ParserPool() {
    for (xmlParserCtxtPtr c : idle_) xmlFreeParserCtxt(c);
  }
  // The lock guards only the idle list, so a new context is made outside it; the result can be
  // null.
  xmlParserCtxtPtr Take() {
    {
      std::lock_guard lock(lock_);
      if (!idle_.empty()) {
        xmlParserCtxtPtr c = idle_.back();
        idle_.pop_back();
        return c;
      }
    }
    return xmlNewParserCtxt();
  }
  void Give(xmlParserCtxtPtr c) {
    // The dictionary keeps every name the context has seen: a peer sending ever new element
    // names must not grow it without end.
    if (c->dict && xmlDictSize(c->dict) > kMaxDictNames) {
      xmlFreeParserCtxt(c);
      return;
    }
    std::lock_guard lock(lock_);
    // At most kMaxIdle contexts wait; any extra is freed.
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(c);
      return;
    }
    xmlFreeParserCtxt(c);
  }

 private:
  static constexpr size_t kMaxDictNames = 4096;
  static constexpr size_t kMaxIdle = 64;
  std::mutex lock_;
  std::vector<xmlParserCtxtPtr> idle_;
};

ParserPool& Parsers() {
  static ParserPool* pool = new ParserPool;  // never destroyed: parses may run at exit
  return *pool;
}

xmlDoc* ParseWith(const char* data, int size, const char* url) {
  xmlParserCtxtPtr ctxt = Parsers().Take();
  if (!ctxt) throw XmlError("XML parser could not be created");
  ParseGuard guard;
  // The guard lives on this stack frame, so _private is cleared before the context goes back to
  // the pool. The hooks are set on every parse because a pooled context may come from any caller.
  ctxt->_private = &guard;
  ctxt->sax->internalSubset = RefuseSubset;
  ctxt->sax->externalSubset = RefuseSubset;
  // NONET forbids network fetches, NOERROR and NOWARNING stop libxml2 printing to stderr, and
  // NODICT keeps strings out of the pooled context's dictionary.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NODICT;
  xmlDoc* doc = xmlCtxtReadMemory(ctxt, data, size, url, nullptr, options);
  std::string error;
  if (guard.sawDoctype) {
    error = "DOCTYPE is not allowed";
  } else if (!doc || !ctxt->wellFormed) {
    const xmlError* e = xmlCtxtGetLastError(ctxt);
    error = e && e->message ? e->message : "malformed XML";
    while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
    if (e) error += " (line " + std::to_string(e->line) + ")";
  }
  ctxt->_private = nullptr;
  Parsers().Give(ctxt);
  if (!error.empty()) {
    if (doc) xmlFreeDoc(doc);
    // The throw comes only after the context is back in the pool, so neither the context nor the
    // document is leaked.
    throw XmlError(error);
  }
  return doc;
}

}  // namespace

std::string SanitizeText(std::string_view text) {
  // Fast path: plain printable ASCII and common whitespace need no work.
  bool clean = true;
  for (unsigned char c : text) {
    if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\r' && c != '\n')) {
      clean = false;
      break;
    }
  }
  if (clean) return std::string(text);

  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  // Slow path: decodes UTF-8 by hand. Example: C3 A9 decodes to 0xE9 and is kept. The overlong C0
  // 80 yields two U+FFFD, one for each byte, since a rejected sequence advances a single byte.
  while (i < n) {
    unsigned char c = p[i];
    uint32_t cp = 0;
    size_t len = 0;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    }
    // A sequence cut off by the end of the text is rejected here.
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Reject overlong forms and surrogates.
    if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
               (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (!ok) {
      AppendUtf8(out, 0xFFFD);
      i += 1;
      continue;
    }
    // Well-formed characters outside the XML Char set are dropped without a replacement, so byte
    // 0x01 simply disappears.
    if (IsXmlChar(cp)) out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

// ---- Element ----

std::string Element::Name() const { return node_ ? FromXml(node_->name) : ""; }

std::optional<std::string> Element::FindAttribute(std::string_view name) const {
  if (!node_) return std::nullopt;
  const std::string n(name);
  for (xmlAttr* a = node_->properties; a; a = a->next) {
    // Matches only attributes without a namespace, by exact name. An attribute with an empty value
    // gives "", not nullopt.
    if (a->ns == nullptr && std::strcmp(reinterpret_cast<const char*>(a->name), n.c_str()) == 0) {
      xmlChar* v = xmlNodeListGetString(node_->doc, a->children, 1);
      std::string value = FromXml(v);
      xmlFree(v);
      return value;
    }
  }
  return std::nullopt;
}

void Element::SetAttribute(std::string_view name, std::string_view value) {
  if (!node_) throw XmlError("no element");
  const std::string v = SanitizeText(value);
  // Adds the attribute, or replaces the value of an existing one with that name.
  xmlSetProp(node_, X(std::string(name)), X(v));
}

std::vector<std::pair<std::string, std::string>> Element::Attributes() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (!node_) return out;
  for (xmlAttr* a = node_->properties; a; a = a->next) {
    // Lists namespaced attributes too, by local name only.
    xmlChar* v = xmlNodeListGetString(node_->doc, a->children, 1);
    out.emplace_back(FromXml(a->name), FromXml(v));
    xmlFree(v);
  }
  return out;
}

std::optional<std::string> Element::FindText() const {
  // nullopt only for an element with no children. Otherwise the result joins the text of every
  // descendant, so an element holding only child elements can give "".
  if (!node_ || !node_->children) return std::nullopt;
  xmlChar* c = xmlNodeGetContent(node_);
  std::string s = FromXml(c);
  xmlFree(c);
  return s;
}

void Element::SetText(std::string_view text) {
  if (!node_) throw XmlError("no element");
  // xmlNodeSetContent would interpret entity references; add a plain text node instead.
  xmlNodeSetContent(node_, nullptr);
  const std::string t = SanitizeText(text);
  if (!t.empty()) xmlAddChild(node_, xmlNewDocTextLen(node_->doc, X(t), static_cast<int>(t.size())));
}

Element Element::AddChild(std::string_view name) {
  if (!node_) throw XmlError("no element");
  return Element(xmlNewChild(node_, nullptr, X(std::string(name)), nullptr));
}

Element Element::AddTextChild(std::string_view name, std::string_view text) {
  Element e = AddChild(name);
  e.SetText(text);
  return e;
}

// Returns the first element child with exactly this name, or an empty Element.
Element Element::Child(std::string_view name) const {
  if (!node_) return Element();
  const std::string n(name);
  for (xmlNode* c = node_->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(c->name), n.c_str()) == 0)
      return Element(c);
  }
  return Element();
}

std::vector<Element> Element::Children() const {
  std::vector<Element> out;
  if (!node_) return out;
  for (xmlNode* c = node_->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) out.emplace_back(c);
  return out;
}

// Walks one name per step, so "a/b" finds child a, then its child b. A missing step yields an
// empty Element; a trailing slash is ignored, while "a//b" looks for an empty name and fails.
Element Element::Path(std::string_view path) const {
  Element e = *this;
  while (!path.empty() && e) {
    const size_t slash = path.find('/');
    e = e.Child(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return e;
}

// ---- Document ----

Document::Document() : doc_(xmlNewDoc(X(std::string("1.0")))) {
  if (!doc_) throw XmlError("XML document could not be created");
  // Set so the dump declares UTF-8; it is duplicated because xmlFreeDoc frees the field.
  doc_->encoding = xmlStrdup(X(std::string("UTF-8")));
}

Document::~Document() {
  if (doc_) xmlFreeDoc(doc_);
}

Document::Document(Document&& o) noexcept : doc_(o.doc_) { o.doc_ = nullptr; }

Document& Document::operator=(Document&& o) noexcept {
  if (this != &o) {
    if (doc_) xmlFreeDoc(doc_);
    doc_ = o.doc_;
    o.doc_ = nullptr;
  }
  return *this;
}

Document Document::Parse(std::string_view text) {
  // libxml2 takes the size as an int, hence the limit.
  if (text.size() > static_cast<size_t>(INT32_MAX)) throw XmlError("XML text too large");
  return Document(ParseWith(text.data(), static_cast<int>(text.size()), nullptr));
}

Document Document::ParseFile(const std::string& path) {
  // Reads the whole file into memory and then parses it like Parse.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw XmlError("cannot open " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  const std::string data = ss.str();
  return Document(ParseWith(data.data(), static_cast<int>(data.size()), nullptr));
}

Element Document::CreateRoot(std::string_view name) {
  xmlNode* root = xmlNewDocNode(doc_, nullptr, X(std::string(name)), nullptr);
  if (!root) throw XmlError("invalid element name");
  // xmlDocSetRootElement hands back the replaced root unlinked, so it is freed here.
  if (xmlNode* old = xmlDocSetRootElement(doc_, root)) xmlFreeNode(old);
  return Element(root);
}

Element Document::Root() const { return Element(doc_ ? xmlDocGetRootElement(doc_) : nullptr); }

std::string Document::Serialize(bool withDeclaration, bool indent) const {
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc_, &mem, &size, "UTF-8", indent ? 1 : 0);
  std::string out(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
  xmlFree(mem);
  // Drops the first line when it is the declaration: "<?xml version=\"1.0\"
  // encoding=\"UTF-8\"?>\n<a/>\n" becomes "<a/>\n".
  if (!withDeclaration && out.rfind("<?xml", 0) == 0) {
    const size_t nl = out.find('\n');
    out.erase(0, nl == std::string::npos ? out.size() : nl + 1);
  }
  return out;
}

void Document::SaveFile(const std::string& path) const {
  // Always writes the declaration and indentation; trunc replaces an existing file, and the flush
  // result catches write failures.
  const std::string text = Serialize(true, true);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw XmlError("cannot write " + path);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out.flush()) throw XmlError("cannot write " + path);
}

}  // namespace platform::xml
