/*
 * Reads an XMP packet into a table of elements with byte positions and changes properties by
 * splicing those bytes, so that everything not set stays as it was written. Parse() runs Scan(),
 * FindProperties() and AgreesWithXmlReader() in that order, each using what the one before filled
 * in. Set() and Remove() only queue entries in sets_; Serialized() turns them into splices,
 * applies them, refits the padding, reads the result with ParseEdited() and has ReadsBack()
 * compare it with the queue. Elements refer to each other by index and to bytes_ by offset, so
 * bytes_ must not change once scanned.
 */
#include "xmp/xmp_packet.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/text_encoding.h"
#include "platform/xml_reader.h"

namespace viva {

namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The most bytes the XML readers (xml_reader_expat.cc, xml_reader_windows.cc) read before they
// look for the encoding that a declaration names: a packet is taken for one declaring what they
// find there.
constexpr size_t kXmlReaderFirstChunk = 65536;
// Elements nested deeper than this are no XMP a camera or an editor writes.
constexpr size_t kMaxDepth = 256;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool StartsWith(std::string_view text, size_t at, std::string_view with) {
  return text.size() >= at && text.substr(at, with.size()) == with;
}

// Whether the bytes are UTF-8 (shortest forms, no surrogates, nothing above U+10FFFF).
bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int more = 0;
    uint32_t code = 0;
    // C0 and C1 are left out because they could only begin an overlong form of an ASCII character;
    // two-byte forms therefore need no check below.
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte would lie behind the end: E3 81 alone has size 2 and `more` 2,
    // and is refused.
    if (i + static_cast<size_t>(more) >= text.size()) return false;
    for (int k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    // E0 80 80 decodes to 0 and is refused as too long a form; ED A0 80 decodes to D800, a
    // surrogate.
    if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (more == 3 && (code < 0x10000 || code > 0x10FFFF))) {
      return false;
    }
    i += static_cast<size_t>(more) + 1;
  }
  return true;
}

// Whether UTF-8 text holds only characters that XML documents may hold: no C0 control but tab,
// line feed and carriage return, no U+FFFE or U+FFFF.
bool AllXmlCharacters(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    // EF BF BE and EF BF BF are U+FFFE and U+FFFF. Looking at single bytes works because the text
    // has passed IsUtf8(), after which EF can only lead a three-byte form.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) == 0xBE ||
         static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
      return false;
    }
  }
  return true;
}

// Takes a code already checked to be a valid character. 0x3042 gives E3 81 82: the top 4 bits,
// then 6, then 6.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | code >> 6));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | code >> 12));
    out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | code >> 18));
    out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// An attribute value as XML reads it: references replaced, each white-space character (a line end
// of CR LF counting as one) a space. Empty for a reference this reader does not know (which the XML
// reader refuses too, or takes from a DTD, which a packet may not have).
std::optional<std::string> DecodeAttributeValue(std::string_view raw) {
  std::string value;
  value.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // Only white space written as itself becomes a space; one given as a reference such as &#xA;
    // is put in unchanged further down, which is what Escaped() relies on for attribute values.
    if (c == '\r') {
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      value.push_back(' ');
    } else if (c == '\n' || c == '\t') {
      value.push_back(' ');
    } else if (c == '&') {
      const size_t end = raw.find(';', i);
      if (end == std::string_view::npos) return std::nullopt;
      const std::string_view name = raw.substr(i + 1, end - i - 1);
      if (name == "lt") {
        value.push_back('<');
      } else if (name == "gt") {
        value.push_back('>');
      } else if (name == "amp") {
        value.push_back('&');
      } else if (name == "quot") {
        value.push_back('"');
      } else if (name == "apos") {
        value.push_back('\'');
      } else if (name.size() >= 2 && name[0] == '#') {
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        // At most eight digits, so that `code` cannot overflow: FFFFFFFF still fits 32 bits, and
        // the range check below then refuses it.
        if (digits.empty() || digits.size() > 8) return std::nullopt;
        uint32_t code = 0;
        for (char d : digits) {
          int v = -1;
          if (d >= '0' && d <= '9') v = d - '0';
          if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
          if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
          if (v < 0) return std::nullopt;
          code = code * (hex ? 16 : 10) + static_cast<uint32_t>(v);
        }
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
        AppendUtf8(value, code);
      } else {
        return std::nullopt;
      }
      i = end;
    } else {
      value.push_back(c);
    }
  }
  return value;
}

// Character data as XML reads it: references replaced, CDATA sections' text taken as it stands,
// comments and processing instructions dropped, line ends (CR LF, CR) one LF. Empty for markup
// that is none of these, or a reference this reader does not know.
std::optional<std::string> DecodeContent(std::string_view raw) {
  std::string text;
  size_t i = 0;
  while (i < raw.size()) {
    const size_t special = raw.find_first_of("<&\r", i);
    text.append(
        raw.substr(i, special == std::string_view::npos ? std::string_view::npos : special - i));
    if (special == std::string_view::npos) break;
    i = special;
    if (raw[i] == '\r') {
      text.push_back('\n');
      i += i + 1 < raw.size() && raw[i + 1] == '\n' ? 2 : 1;
    } else if (raw[i] == '&') {
      const size_t end = raw.find(';', i);
      if (end == std::string_view::npos) return std::nullopt;
      // One reference with its & and ; is a valid attribute value of its own, so the same table
      // serves both decoders. The characters it yields are not read again: &amp;lt; gives the text
      // &lt; and goes no further.
      std::optional<std::string> reference = DecodeAttributeValue(raw.substr(i, end - i + 1));
      if (!reference) return std::nullopt;
      text += *reference;
      i = end + 1;
    } else if (raw.substr(i, 9) == "<![CDATA[") {
      const size_t end = raw.find("]]>", i + 9);
      if (end == std::string_view::npos) return std::nullopt;
      text.append(raw.substr(i + 9, end - i - 9));
      i = end + 3;
    } else if (raw.substr(i, 4) == "<!--") {
      const size_t end = raw.find("-->", i + 4);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 3;
    } else if (raw.substr(i, 2) == "<?") {
      const size_t end = raw.find("?>", i + 2);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 2;
    } else {
      // A start tag or end tag: ParseEdited() asks only for elements without children, so none is
      // expected.
      return std::nullopt;
    }
  }
  return text;
}

std::pair<std::string_view, std::string_view> SplitName(std::string_view qname) {
  const size_t colon = qname.find(':');
  // No colon means an empty prefix: "RDF" gives {"", "RDF"}, "rdf:RDF" gives {"rdf", "RDF"}. Both
  // parts are views into `qname` and live no longer than its text.
  if (colon == std::string_view::npos) return {{}, qname};
  return {qname.substr(0, colon), qname.substr(colon + 1)};
}

// Tells nothing: for the XML reader's reason when the scanner refuses a packet.
class Silent : public XmlHandler {
 public:
  bool OnStart(const XmlName&, const std::vector<XmlAttribute>&) override { return true; }
  bool OnEnd(const XmlName&) override { return true; }
  bool OnText(std::string_view) override { return true; }
};

}  // namespace

namespace {

// The text with what XML would read otherwise replaced by references: `quote` ('"' or '\'') for
// an attribute value in such quotes, whose white space is kept by references too; 0 for
// character data, whose line ends and tabs stand as they are (a CR alone would become a LF).
std::string Escaped(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // In either place the unescaped CR would decode differently, and ReadsBack() would refuse
      // the change.
      case '\r': out += "&#xD;"; break;
      case '"': out += quote == '"' ? "&quot;" : "\""; break;
      case '\'': out += quote == '\'' ? "&apos;" : "'"; break;
      case '\t': out += quote != 0 ? "&#x9;" : "\t"; break;
      case '\n': out += quote != 0 ? "&#xA;" : "\n"; break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

}  // namespace

std::string XmlEscapeAttribute(std::string_view text, char quote) { return Escaped(text, quote); }

std::string XmlEscapeText(std::string_view text) { return Escaped(text, 0); }

std::optional<XmpPacket> XmpPacket::Parse(std::string bytes, std::string& why) {
  XmpPacket packet;
  packet.bytes_ = std::move(bytes);
  // The view is taken after the move, so it looks at the packet's own copy, which Scan() reads
  // too.
  const std::string_view s = packet.bytes_;
  // Tested before IsUtf8(), because the first "<" of a UTF-16 text is the bytes 3C 00 or 00 3C,
  // and a zero byte passes as UTF-8; the reason told would be the wrong one.
  if (StartsWith(s, 0, "\xFE\xFF") || StartsWith(s, 0, "\xFF\xFE") ||
      (s.size() >= 2 && (s[0] == 0 || s[1] == 0))) {
    why = "the XMP is not in UTF-8 (UTF-16 and UTF-32 are not handled)";
    return std::nullopt;
  }
  if (!IsUtf8(s)) {
    why = "the XMP is not valid UTF-8";
    return std::nullopt;
  }
  // The XML reader would read the bytes in the encoding declared, and the values put in (UTF-8)
  // would then read as other characters. It looks for the declaration in the first chunk it reads.
  const std::string declared = DeclaredXmlEncoding(s.substr(0, kXmlReaderFirstChunk));
  std::string lower = declared;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // No declaration means UTF-8. Any other name is refused even if its bytes would read alike,
  // us-ascii for instance.
  if (!lower.empty() && lower != "utf-8" && lower != "utf8") {
    why = "the XMP declares the encoding " + declared + ", not UTF-8";
    return std::nullopt;
  }
  // The scanner's refusal is final. Unless own_reason_ says its words are to stand, the XML reader
  // is run for its line and column; if that reader accepts the bytes, the scanner's reason remains
  // in `why`.
  if (!packet.Scan(why)) {
    if (packet.own_reason_) return std::nullopt;
    // A packet that is not well-formed is told in the XML reader's words.
    Silent silent;
    std::string fault;
    if (!packet.ReadWithXmlReader(silent, fault)) why = fault;
    return std::nullopt;
  }
  // FindProperties() comes first: it fills nodes_, from which AgreesWithXmlReader() knows whose
  // text to keep, and properties_, whose values it completes.
  if (!packet.FindProperties(why) || !packet.AgreesWithXmlReader(why)) return std::nullopt;
  return packet;
}

std::optional<XmpPacket> XmpPacket::ParseEdited(std::string bytes, std::string& why) {
  XmpPacket packet;
  packet.bytes_ = std::move(bytes);
  // The checks of Parse() on the declared encoding and the comparison with the XML reader are left
  // out: Serialized() hands over bytes made from a packet that passed them, with only properties
  // changed. It is not for bytes from elsewhere.
  if (!IsUtf8(packet.bytes_) || !packet.Scan(why) || !packet.FindProperties(why))
    return std::nullopt;
  for (Property& property : packet.properties_) {
    // Attribute properties have their value from FindProperties(), and an element that is not
    // editable has no simple text to decode.
    if (property.element < 0 || !property.editable) continue;
    const Element& element = packet.elements_[property.element];
    std::optional<std::string> text =
        DecodeContent(std::string_view(packet.bytes_)
                          .substr(element.tag_end, element.close_begin - element.tag_end));
    if (!text) {
      why = "the text of " + element.qname + " cannot be read";
      return std::nullopt;
    }
    property.value = std::move(*text);
  }
  return packet;
}

XmpPacket XmpPacket::NewSidecar() {
  std::string why;
  // The text is fixed and has to keep passing Parse(), as the result is used without a test. Its
  // rdf:Description with rdf:about is where TargetNode() sends the first properties.
  std::optional<XmpPacket> packet = Parse(
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\"/>\n"
      " </rdf:RDF>\n"
      "</x:xmpmeta>\n",
      why);
  return std::move(*packet);
}

XmpPacket XmpPacket::NewEmbedded(size_t padding) {
  std::string text =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\"/>\n"
      " </rdf:RDF>\n"
      "</x:xmpmeta>\n";
  // Lines of at most 100 characters, as Adobe suggests for the padding.
  for (size_t i = 0; i < padding; ++i) text.push_back(i % 100 == 99 ? '\n' : ' ');
  // Exactly `padding` bytes, plus the line end behind x:xmpmeta, now stand between the root
  // element and this trailer, which is the run Serialized() shrinks or widens when the size is to
  // be kept.
  text += "<?xpacket end=\"w\"?>";
  std::string why;
  std::optional<XmpPacket> packet = Parse(std::move(text), why);
  return std::move(*packet);
}

bool XmpPacket::Scan(std::string& why) {
  const std::string_view s = bytes_;
  size_t i = StartsWith(s, 0, kByteOrderMark) ? kByteOrderMark.size() : 0;
  // Both XML readers do not refuse these alike (XmlLite takes a control character in a processing
  // instruction): the packet is refused here, in the same words everywhere.
  if (!AllXmlCharacters(s)) {
    why = "the XMP holds a control character, which XML does not allow";
    own_reason_ = true;
    return false;
  }
  std::vector<int> open;
  auto fail = [&why](size_t at, const std::string& what) {
    why = "not well-formed XML at byte " + std::to_string(at) + ": " + what;
    return false;
  };
  while (i < s.size()) {
    // Text is stepped over without a look, even outside the root element; Parse() leaves judging
    // that to the XML reader.
    if (s[i] != '<') {
      const size_t next = s.find('<', i);
      i = next == std::string_view::npos ? s.size() : next;
      continue;
    }
    // The xpacket header and trailer pass here, as does the XML declaration. The longer openings
    // have to be tested first: a comment and a CDATA section also begin with "<!", which further
    // down means a document type.
    if (StartsWith(s, i, "<?")) {
      const size_t end = s.find("?>", i + 2);
      if (end == std::string_view::npos) return fail(i, "unclosed processing instruction");
      i = end + 2;
    } else if (StartsWith(s, i, "<!--")) {
      const size_t end = s.find("-->", i + 4);
      if (end == std::string_view::npos) return fail(i, "unclosed comment");
      i = end + 3;
    } else if (StartsWith(s, i, "<![CDATA[")) {
      const size_t end = s.find("]]>", i + 9);
      if (end == std::string_view::npos) return fail(i, "unclosed CDATA section");
      i = end + 3;
    } else if (StartsWith(s, i, "<!")) {
      why = "the XMP holds a document type declaration, which XMP does not allow";
      own_reason_ = true;
      return false;
    } else if (StartsWith(s, i, "</")) {
      size_t j = i + 2;
      while (j < s.size() && !IsSpace(s[j]) && s[j] != '>') ++j;
      const std::string_view name = s.substr(i + 2, j - i - 2);
      while (j < s.size() && IsSpace(s[j])) ++j;
      if (j >= s.size() || s[j] != '>') return fail(i, "unclosed end tag");
      // Names are compared as written, prefix included, as XML demands; another prefix for the
      // same namespace does not close the element.
      if (open.empty() || elements_[open.back()].qname != name)
        return fail(i, "mismatched end tag");
      Element& element = elements_[open.back()];
      element.close_begin = i;
      element.close_end = j + 1;
      open.pop_back();
      i = j + 1;
    } else {
      Element element;
      element.open = i;
      size_t j = i + 1;
      while (j < s.size() && !IsSpace(s[j]) && s[j] != '>' && s[j] != '/') ++j;
      element.qname = std::string(s.substr(i + 1, j - i - 1));
      if (element.qname.empty()) return fail(i, "a tag without a name");
      // Where Splices() puts new attributes: behind the tag name until an attribute moves it
      // behind that one's closing quote. White space in front of the tag's end thus stays behind
      // the new ones.
      element.attributes_end = j;
      for (;;) {
        const size_t blank = j;
        while (j < s.size() && IsSpace(s[j])) ++j;
        if (j >= s.size()) return fail(i, "unclosed start tag");
        if (s[j] == '>') {
          element.tag_end = j + 1;
          break;
        }
        if (StartsWith(s, j, "/>")) {
          element.tag_end = j + 2;
          element.empty = true;
          break;
        }
        // Nothing was skipped, so the name would touch what stands before it, as in a="1"b="2".
        if (j == blank) return fail(j, "no white space in front of an attribute");
        const size_t name_begin = j;
        while (j < s.size() && !IsSpace(s[j]) && s[j] != '=' && s[j] != '>' && s[j] != '/') ++j;
        const std::string_view name = s.substr(name_begin, j - name_begin);
        while (j < s.size() && IsSpace(s[j])) ++j;
        if (name.empty() || j >= s.size() || s[j] != '=')
          return fail(name_begin, "an attribute without a value");
        ++j;
        while (j < s.size() && IsSpace(s[j])) ++j;
        if (j >= s.size() || (s[j] != '"' && s[j] != '\''))
          return fail(j, "an attribute value without quotes");
        const char quote = s[j];
        const size_t value_end = s.find(quote, j + 1);
        if (value_end == std::string_view::npos) return fail(j, "unclosed attribute value");
        const std::string_view raw = s.substr(j + 1, value_end - j - 1);
        std::optional<std::string> value = DecodeAttributeValue(raw);
        if (!value || raw.find('<') != std::string_view::npos)
          return fail(j, "an attribute value that cannot be read");
        // Overwritten by each attribute, namespace declarations included, so the white space in
        // front of the last one remains; Splices() lays new attributes out alike where it holds a
        // line end.
        element.separator = std::string(s.substr(blank, name_begin - blank));
        element.attributes_end = value_end + 1;
        // Declarations are kept apart from the attributes, because Comparer demands the same
        // number of attributes as the XML reader reports. "xmlns:x" declares the prefix x, plain
        // "xmlns" the empty one.
        if (name == "xmlns" || name.substr(0, 6) == "xmlns:") {
          element.declarations.push_back(
              {std::string(name.size() > 5 ? name.substr(6) : std::string_view()), *value});
        } else {
          Attribute attribute;
          attribute.local = std::string(name);  // the qualified name until Resolve
          attribute.value = std::move(*value);
          attribute.begin = name_begin;
          attribute.value_begin = j + 1;
          attribute.value_end = value_end;
          attribute.quote = quote;
          element.attributes.push_back(std::move(attribute));
        }
        j = value_end + 1;
      }
      // Counts the elements around this one: the 256th level is taken, the 257th refused.
      if (open.size() >= kMaxDepth) {
        why = "the XMP nests its elements deeper than " + std::to_string(kMaxDepth);
        return false;
      }
      element.parent = open.empty() ? -1 : open.back();
      // The index this element gets when it is appended below, so parents stand before their
      // children and elements_ is in document order; Comparer depends on that order.
      const int index = static_cast<int>(elements_.size());
      if (element.parent >= 0) {
        elements_[element.parent].children.push_back(index);
      } else if (root_ >= 0) {
        return fail(i, "a second root element");
      } else {
        root_ = index;
      }
      if (element.empty) {
        // An empty content right behind the tag, so that code taking the bytes from tag_end to
        // close_begin, or from open to close_end, needs no special case.
        element.close_begin = element.tag_end;
        element.close_end = element.tag_end;
      }
      i = element.tag_end;
      const bool empty = element.empty;
      elements_.push_back(std::move(element));
      if (!empty) open.push_back(index);
    }
  }
  if (!open.empty()) return fail(s.size(), "the XMP ends inside an element");
  if (root_ < 0) return fail(s.size(), "no element");

  // Names resolved against the declarations in scope.
  for (size_t e = 0; e < elements_.size(); ++e) {
    // Done once the tags are read, as a tag may use a prefix in front of the xmlns that declares
    // it.
    Element& element = elements_[e];
    const auto [prefix, local] = SplitName(element.qname);
    const std::optional<std::string> uri = Resolve(static_cast<int>(e), prefix);
    if (!uri)
      return fail(element.open, "the prefix \"" + std::string(prefix) + "\" is not declared");
    element.uri = *uri;
    element.local = std::string(local);
    for (Attribute& attribute : element.attributes) {
      // A copy, because SplitName() returns views and attribute.local is overwritten below while
      // attribute_local still looks at its text.
      const std::string qname = attribute.local;
      const auto [attribute_prefix, attribute_local] = SplitName(qname);
      // The default namespace does not reach attributes: without a prefix they are in none, unlike
      // the element's own name above.
      if (attribute_prefix.empty()) {
        attribute.uri.clear();
      } else {
        const std::optional<std::string> attribute_uri =
            Resolve(static_cast<int>(e), attribute_prefix);
        if (!attribute_uri)
          return fail(attribute.begin,
                      "the prefix \"" + std::string(attribute_prefix) + "\" is not declared");
        attribute.uri = *attribute_uri;
      }
      attribute.local = std::string(attribute_local);
    }
  }
  return true;
}

std::optional<std::string> XmpPacket::Resolve(int element, std::string_view prefix) const {
  if (prefix == "xml") return std::string(kXmlNamespace);
  // From the element outward, so an inner declaration hides an outer one of the same prefix.
  for (int e = element; e >= 0; e = elements_[e].parent) {
    const std::vector<Declaration>& declarations = elements_[e].declarations;
    for (auto d = declarations.rbegin(); d != declarations.rend(); ++d) {
      if (d->prefix == prefix) return d->uri;
    }
  }
  // No default namespace declared: the name is in no namespace, which is no fault. An unknown
  // prefix is one, and gives nullopt.
  if (prefix.empty()) return std::string();
  return std::nullopt;
}

bool XmpPacket::ReadWithXmlReader(XmlHandler& recorder, std::string& why) const {
  size_t at = 0;
  const XmlSource source = [this, &at](char* buffer, size_t capacity) {
    const size_t n = std::min(capacity, bytes_.size() - at);
    std::copy(bytes_.data() + at, bytes_.data() + at + n, buffer);
    at += n;
    return n;
  };
  const XmlReadResult result = ReadXml(source, recorder, XmlNames::kNamespaces);
  if (result.status != XmlReadResult::Status::kRead) {
    why = "not well-formed XML (line " + std::to_string(result.line) + ", column " +
          std::to_string(result.column) + "): " + result.fault;
    return false;
  }
  return true;
}

// Compares the XML reader's elements, one event at a time, with the scanner's, and keeps the text
// of the property elements.
class XmpPacket::Comparer : public XmlHandler {
 public:
  explicit Comparer(XmpPacket& packet) : packet_(packet) {}
  bool agrees() const { return agrees_; }
  size_t started() const { return next_; }

  bool OnStart(const XmlName& name, const std::vector<XmlAttribute>& attributes) override {
    // The disagreement is noted as well as returned, so that AgreesWithXmlReader() can tell it
    // from XML the reader refused.
    if (next_ >= packet_.elements_.size()) return agrees_ = false;
    const Element& element = packet_.elements_[next_];
    bool same = name.uri == element.uri && name.local == element.local &&
                attributes.size() == element.attributes.size();
    // Attributes are compared by position, so both sides have to report them in the order written,
    // with equal decoded values.
    for (size_t a = 0; same && a < attributes.size(); ++a) {
      const Attribute& attribute = element.attributes[a];
      same = attributes[a].name.uri == attribute.uri &&
             attributes[a].name.local == attribute.local && attributes[a].value == attribute.value;
    }
    if (!same) return agrees_ = false;
    open_.push_back(next_++);
    return true;
  }
  bool OnEnd(const XmlName&) override {
    if (!open_.empty()) open_.pop_back();
    return true;
  }
  bool OnText(std::string_view text) override {
    // Text counts for the innermost open element and is appended, since it may arrive in several
    // pieces.
    if (!open_.empty() && packet_.keeps_text_[open_.back()])
      packet_.elements_[open_.back()].text.append(text);
    return true;
  }

 private:
  XmpPacket& packet_;
  std::vector<size_t> open_;
  size_t next_ = 0;
  bool agrees_ = true;
};

bool XmpPacket::AgreesWithXmlReader(std::string& why) {
  // The text is kept of the elements that may be simple properties: the node elements' children.
  keeps_text_.assign(elements_.size(), false);
  for (int node : nodes_) {
    for (int child : elements_[node].children) keeps_text_[child] = true;
  }
  Comparer comparer(*this);
  const bool read = ReadWithXmlReader(comparer, why);
  // Tested before `read`, because the comparer's refusal takes precedence over whatever reason the
  // reading left. The count catches elements that the scanner found and the XML reader did not
  // report.
  if (!comparer.agrees() || (read && comparer.started() != elements_.size())) {
    why = "the XMP's elements could not be matched to the XML reader's";
    return false;
  }
  if (!read) return false;
  for (Property& property : properties_) {
    if (property.element >= 0 && property.editable)
      property.value = elements_[property.element].text;
  }
  return true;
}

bool XmpPacket::FindProperties(std::string& why) {
  for (size_t e = 0; e < elements_.size(); ++e) {
    // Looked for at any depth, not just under the root, so a second one nested anywhere refuses
    // the packet.
    if (elements_[e].uri == kRdfNamespace && elements_[e].local == "RDF") {
      if (rdf_ >= 0) {
        why = "the XMP holds more than one rdf:RDF element";
        return false;
      }
      rdf_ = static_cast<int>(e);
    }
  }
  if (rdf_ < 0) {
    const Element& root = elements_[root_];
    // x:xmpmeta without rdf:RDF is accepted as a packet with no properties; Splices() adds the
    // rdf:RDF when one is set.
    if (root.uri != kXmpMetaNamespace || (root.local != "xmpmeta" && root.local != "xapmeta")) {
      why = "the XMP holds no rdf:RDF element";
      return false;
    }
    return true;
  }
  // Every child of rdf:RDF is taken as a node element. One other than rdf:Description has its
  // properties listed, so they count as held, but not as editable.
  nodes_ = elements_[rdf_].children;
  for (int node : nodes_) {
    const Element& element = elements_[node];
    const bool description = element.uri == kRdfNamespace && element.local == "Description";
    for (size_t a = 0; a < element.attributes.size(); ++a) {
      const Attribute& attribute = element.attributes[a];
      // Not properties: the node's own name and language, and attributes outside any namespace.
      if (attribute.uri.empty() || attribute.uri == kXmlNamespace) continue;
      if (attribute.uri == kRdfNamespace &&
          (attribute.local == "about" || attribute.local == "ID" || attribute.local == "nodeID")) {
        continue;
      }
      Property property;
      property.node = node;
      property.attribute = static_cast<int>(a);
      property.editable = description;
      property.value = attribute.value;
      properties_.push_back(std::move(property));
    }
    for (int child : element.children) {
      // Simple means neither attributes nor child elements: xml:lang, rdf:parseType or an rdf:Alt
      // inside makes it not editable. Namespace declarations do not count, as Scan() keeps them
      // elsewhere.
      const Element& property_element = elements_[child];
      Property property;
      property.node = node;
      property.element = child;
      // Its value, the text, comes with the XML reader's reading.
      property.editable =
          description && property_element.attributes.empty() && property_element.children.empty();
      properties_.push_back(std::move(property));
    }
  }
  return true;
}

const std::string& XmpPacket::PropertyUri(const Property& property) const {
  // A negative `element` marks a property written as an attribute of its node.
  if (property.element >= 0) return elements_[property.element].uri;
  return elements_[property.node].attributes[property.attribute].uri;
}

const std::string& XmpPacket::PropertyLocal(const Property& property) const {
  if (property.element >= 0) return elements_[property.element].local;
  return elements_[property.node].attributes[property.attribute].local;
}

std::string XmpPacket::PropertyBytes(const Property& property) const {
  if (property.element >= 0) {
    const Element& element = elements_[property.element];
    return bytes_.substr(element.open, element.close_end - element.open);
  }
  const Attribute& attribute = elements_[property.node].attributes[property.attribute];
  return bytes_.substr(attribute.begin, attribute.value_end + 1 - attribute.begin);
}

std::vector<const XmpPacket::Property*> XmpPacket::Find(std::string_view ns,
                                                        std::string_view local) const {
  std::vector<const Property*> found;
  for (const Property& property : properties_) {
    // Pointers into properties_, good as long as that vector is not touched.
    if (PropertyUri(property) == ns && PropertyLocal(property) == local) found.push_back(&property);
  }
  return found;
}

std::optional<std::string> XmpPacket::Value(std::string_view ns, std::string_view local) const {
  const std::vector<const Property*> found = Find(ns, local);
  // A repeated property has no one value. The editable flag is asked of elements only: an
  // attribute's text is simple even on a node that is not rdf:Description, so it can be read
  // though not set.
  if (found.size() != 1 || (found[0]->element >= 0 && !found[0]->editable)) return std::nullopt;
  return found[0]->value;
}

bool XmpPacket::Has(std::string_view ns, std::string_view local) const {
  return !Find(ns, local).empty();
}

bool XmpPacket::HasAnyBeginning(std::string_view ns, std::string_view begin) const {
  for (const Property& property : properties_) {
    // compare() clips to the length of a shorter name, which then differs. An empty `begin`
    // matches every property of the namespace.
    if (PropertyUri(property) == ns && PropertyLocal(property).compare(0, begin.size(), begin) == 0)
      return true;
  }
  return false;
}

bool XmpPacket::Set(const XmpName& name, std::string_view value, std::string& why) {
  return Change(name, value, false, why);
}

bool XmpPacket::Remove(const XmpName& name, std::string& why) {
  // Nothing to take out: nothing pending, unless it undoes a Set() of the same name.
  if (Find(name.ns, name.local).empty()) {
    // The property is not in the bytes, but a queued Set() would still add it, so that entry is
    // dropped.
    sets_.erase(std::remove_if(sets_.begin(), sets_.end(),
                               [&name](const PendingSet& set) {
                                 return set.ns == name.ns && set.local == name.local;
                               }),
                sets_.end());
    return true;
  }
  return Change(name, "", true, why);
}

bool XmpPacket::Change(const XmpName& name, std::string_view value, bool remove, std::string& why) {
  const std::vector<const Property*> found = Find(name.ns, name.local);
  const std::string shown = std::string(name.prefix) + ":" + std::string(name.local);
  // These refusals let Splices() take the first match and rely on its content being simple text.
  if (found.size() > 1) {
    why = shown + " stands in the XMP more than once";
    return false;
  }
  if (found.size() == 1 && !found[0]->editable) {
    why = shown + " stands in the XMP in a form whose value is not simple";
    return false;
  }
  if (!IsUtf8(value) || !AllXmlCharacters(value)) {
    why = "the value for " + shown + " holds bytes that are no XML text";
    return false;
  }
  // A later call for the same name replaces the earlier one, a Remove() a Set() and the reverse,
  // so each name has one entry and is not spliced twice.
  for (PendingSet& set : sets_) {
    if (set.ns == name.ns && set.local == name.local) {
      set.value = std::string(value);
      set.remove = remove;
      return true;
    }
  }
  sets_.push_back({std::string(name.ns), std::string(name.prefix), std::string(name.local),
                   std::string(value), remove});
  return true;
}

// Picks the rdf:Description for a new property: the first that already holds one of the same
// namespace, else the first with an rdf:about, else the first at all, else -1. This keeps related
// properties together.
int XmpPacket::TargetNode(std::string_view ns) const {
  int first = -1;
  int first_about = -1;
  for (int node : nodes_) {
    const Element& element = elements_[node];
    if (element.uri != kRdfNamespace || element.local != "Description") continue;
    if (first < 0) first = node;
    bool about = false;
    for (const Attribute& attribute : element.attributes) {
      if (attribute.uri == kRdfNamespace && attribute.local == "about") about = true;
    }
    if (about && first_about < 0) first_about = node;
    for (const Property& property : properties_) {
      if (property.node == node && PropertyUri(property) == ns) return node;
    }
  }
  return first_about >= 0 ? first_about : first;
}

std::vector<XmpPacket::Splice> XmpPacket::Splices() const {
  std::vector<Splice> splices;
  // Properties that are new, by the node element that receives them (-1: a new rdf:Description).
  std::vector<std::pair<int, const PendingSet*>> added;
  for (const PendingSet& set : sets_) {
    const std::vector<const Property*> found = Find(set.ns, set.local);
    // Not in the packet, so there are no bytes to replace; a removal does not come here, because
    // Remove() queues none for an absent property.
    if (found.empty()) {
      added.emplace_back(TargetNode(set.ns), &set);
      continue;
    }
    const Property& property = *found[0];
    if (set.remove) {
      // From the white space in front of it to its end (the attribute's closing quote).
      size_t begin = property.element < 0
                         ? elements_[property.node].attributes[property.attribute].begin
                         : elements_[property.element].open;
      const size_t end = property.element < 0
                             ? elements_[property.node].attributes[property.attribute].value_end + 1
                             : elements_[property.element].close_end;
      while (begin > 0 && IsSpace(bytes_[begin - 1])) --begin;
      // The white space behind stays and separates what follows: taking b out of a="1" b="2" c="3"
      // leaves a="1" c="3". Two neighbours removed touch but do not overlap.
      splices.push_back({begin, end, ""});
      continue;
    }
    if (property.element < 0) {
      const Attribute& attribute = elements_[property.node].attributes[property.attribute];
      splices.push_back({attribute.value_begin, attribute.value_end,
                         XmlEscapeAttribute(set.value, attribute.quote)});
    } else {
      const Element& element = elements_[property.element];
      // An empty tag has no inside to fill, so it is replaced whole by a start tag, the text and
      // an end tag.
      if (element.empty) {
        splices.push_back(
            {element.open, element.tag_end,
             "<" + element.qname + ">" + XmlEscapeText(set.value) + "</" + element.qname + ">"});
      } else {
        splices.push_back({element.tag_end, element.close_begin, XmlEscapeText(set.value)});
      }
    }
  }

  // New attributes go behind the node's last attribute, each namespace declared where no prefix in
  // scope names it; with several lines of attributes, each new one on a line of its own.
  auto attributes_for = [this](int node, const std::vector<const PendingSet*>& sets) {
    // Several new properties may share a namespace; the first declares the prefix and the later
    // ones find it here.
    std::vector<std::pair<std::string, std::string>> declared;  // prefix, uri: added here
    auto in_use = [&](const std::string& prefix) {
      for (const auto& d : declared) {
        if (d.first == prefix) return true;
      }
      // A node of -1 is an rdf:Description yet to be written, which has no place in elements_ to
      // resolve from.
      return node >= 0 && Resolve(node, prefix).has_value();
    };
    std::string text;
    const std::string separator =
        node >= 0 && elements_[node].separator.find('\n') != std::string::npos
            ? elements_[node].separator
            : " ";
    for (const PendingSet* set : sets) {
      std::string prefix;
      for (const auto& d : declared) {
        if (d.second == set->ns) prefix = d.first;
      }
      if (prefix.empty() && node >= 0) {
        // A prefix whose nearest declaration is this namespace.
        for (int e = node; e >= 0 && prefix.empty(); e = elements_[e].parent) {
          for (const Declaration& d : elements_[e].declarations) {
            // An outer declaration may be hidden by an inner one of the same prefix, so the prefix
            // is resolved again from the node. The default namespace is no use, as attributes do
            // not take it.
            if (!d.prefix.empty() && d.uri == set->ns && Resolve(node, d.prefix) == set->ns)
              prefix = d.prefix;
          }
        }
      }
      if (prefix.empty()) {
        prefix = set->prefix;
        // Where exif already names another namespace the result is exif1, then exif2, until one is
        // free.
        for (int n = 1; in_use(prefix) || prefix == "xml" || prefix == "xmlns"; ++n) {
          prefix = set->prefix + std::to_string(n);
        }
        declared.emplace_back(prefix, set->ns);
        text += separator + "xmlns:" + prefix + "=\"" + XmlEscapeAttribute(set->ns, '"') + "\"";
      }
      text += separator + prefix + ":" + set->local + "=\"" + XmlEscapeAttribute(set->value, '"') +
              "\"";
    }
    return text;
  };

  // Each node gets one splice with all its new attributes, so that attributes_for() sees them
  // together and declares a namespace once.
  std::vector<int> receivers;
  for (const auto& [node, set] : added) {
    if (std::find(receivers.begin(), receivers.end(), node) == receivers.end())
      receivers.push_back(node);
  }
  for (int node : receivers) {
    std::vector<const PendingSet*> sets;
    for (const auto& [n, set] : added) {
      if (n == node) sets.push_back(set);
    }
    if (node >= 0) {
      const size_t at = elements_[node].attributes_end;
      splices.push_back({at, at, attributes_for(node, sets)});
      continue;
    }
    // No rdf:Description to take them: a new one, inside rdf:RDF, or inside x:xmpmeta with a new
    // rdf:RDF around it.
    const int holder = rdf_ >= 0 ? rdf_ : root_;
    std::string rdf_prefix;
    // A prefix for the rdf namespace is needed even inside rdf:RDF, which may be written with the
    // default namespace: rdf:about is an attribute and takes no default.
    for (int e = holder; e >= 0 && rdf_prefix.empty(); e = elements_[e].parent) {
      for (const Declaration& d : elements_[e].declarations) {
        if (!d.prefix.empty() && d.uri == kRdfNamespace &&
            Resolve(holder, d.prefix) == kRdfNamespace)
          rdf_prefix = d.prefix;
      }
    }
    std::string description;
    std::string rdf_declaration;
    if (rdf_prefix.empty()) {
      rdf_prefix = "rdf";
      for (int n = 1; Resolve(holder, rdf_prefix).has_value(); ++n)
        rdf_prefix = "rdf" + std::to_string(n);
      rdf_declaration = " xmlns:" + rdf_prefix + "=\"" + std::string(kRdfNamespace) + "\"";
    }
    // A newly made rdf declaration goes on the outermost new element: here when rdf:RDF exists,
    // otherwise on the rdf:RDF wrapped around below.
    description = "<" + rdf_prefix + ":Description" +
                  (rdf_ >= 0 ? rdf_declaration : std::string()) + " " + rdf_prefix + ":about=\"\"" +
                  attributes_for(-1, sets) + "/>";
    if (rdf_ < 0) {
      description = "<" + rdf_prefix + ":RDF" + rdf_declaration + ">" + description + "</" +
                    rdf_prefix + ":RDF>";
    }
    const Element& element = elements_[holder];
    if (element.empty) {
      // <x:xmpmeta .../> becomes <x:xmpmeta ...>...</x:xmpmeta>.
      splices.push_back(
          {element.tag_end - 2, element.tag_end, ">" + description + "</" + element.qname + ">"});
    } else {
      splices.push_back({element.close_begin, element.close_begin, description});
    }
  }
  // Serialized() copies from front to back and needs ascending positions; the sort is stable, so
  // that splices at one position keep the order in which they were made.
  std::stable_sort(splices.begin(), splices.end(),
                   [](const Splice& a, const Splice& b) { return a.begin < b.begin; });
  return splices;
}

std::optional<std::string> XmpPacket::Serialize(bool keep_size, std::string& why) const {
  std::optional<XmpPacket> read = Serialized(keep_size, why);
  if (!read) return std::nullopt;
  return std::move(read->bytes_);
}

std::optional<XmpPacket> XmpPacket::Serialized(bool keep_size, std::string& why) const {
  if (sets_.empty()) {
    XmpPacket same = *this;
    same.sets_.clear();
    return same;
  }
  const std::vector<Splice> splices = Splices();
  std::string result;
  result.reserve(bytes_.size() + 1024);
  size_t at = 0;
  // The original's padding ends at the "<?xpacket end" behind the root element.
  const size_t root_end = elements_[root_].close_end;
  // Searched behind the root element, so the same words inside it are not taken for the trailer. A
  // packet without one, such as NewSidecar() makes, is not refitted.
  const size_t trailer_in_bytes = bytes_.find("<?xpacket end", root_end);
  for (const Splice& splice : splices) {
    if (splice.begin < at) {
      why = "the changes to the XMP overlap";
      return std::nullopt;
    }
    result.append(bytes_, at, splice.begin - at);
    result += splice.text;
    at = splice.end;
  }
  result.append(bytes_, at, std::string::npos);

  if (keep_size && trailer_in_bytes != std::string::npos) {
    // Every splice lies in front of the root element's end, so the padding has moved by the change.
    const auto moved = [&](size_t position) {
      return static_cast<size_t>(static_cast<int64_t>(position) +
                                 static_cast<int64_t>(result.size()) -
                                 static_cast<int64_t>(bytes_.size()));
    };
    // With 3000 bytes grown to 3050, a trailer at 2980 is now at 3030.
    const size_t trailer = moved(trailer_in_bytes);
    const size_t content_end = moved(root_end);
    size_t padding_begin = trailer;
    while (padding_begin > content_end && IsSpace(result[padding_begin - 1])) --padding_begin;
    // The padding's last line end stays in front of the trailer.
    size_t padding_end = trailer;
    if (padding_end > padding_begin && result[padding_end - 1] == '\n') --padding_end;
    if (result.size() > bytes_.size()) {
      // The growth is taken out of the padding's end: 50 bytes more cost 50 blanks. If the padding
      // is shorter, all of it but the last line end goes and the result stays longer, so a caller
      // that needs the exact size has to compare it.
      const size_t taken = std::min(result.size() - bytes_.size(), padding_end - padding_begin);
      result.erase(padding_end - taken, taken);
    } else if (result.size() < bytes_.size()) {
      result.insert(padding_end, bytes_.size() - result.size(), ' ');
    }
  }
  std::string fault;
  // The result is read again from its bytes, so the packet returned has fresh positions and no
  // queued changes.
  std::optional<XmpPacket> read = ParseEdited(std::move(result), fault);
  if (!read) {
    why = "the changed XMP does not read back: " + fault;
    return std::nullopt;
  }
  // `this` still holds the state before the change along with the queue, which is what ReadsBack()
  // measures the new packet against.
  if (!ReadsBack(*read, why)) return std::nullopt;
  return read;
}

bool XmpPacket::ReadsBack(const XmpPacket& read_back, std::string& why) const {
  const XmpPacket* read = &read_back;
  auto is_set = [this](const std::string& uri, const std::string& local) {
    for (const PendingSet& set : sets_) {
      if (set.ns == uri && set.local == local) return true;
    }
    return false;
  };
  // Every other property keeps its bytes, in its order; each set one holds its value.
  std::vector<const Property*> kept;
  for (const Property& property : read->properties_) {
    // What is left after taking out the names set has to equal, one by one, the same selection
    // from this packet.
    if (!is_set(read->PropertyUri(property), read->PropertyLocal(property)))
      kept.push_back(&property);
  }
  size_t k = 0;
  for (const Property& property : properties_) {
    if (is_set(PropertyUri(property), PropertyLocal(property))) continue;
    // The bytes are compared, not the values, so a changed quote or prefix would be noticed too.
    if (k >= kept.size() || read->PropertyUri(*kept[k]) != PropertyUri(property) ||
        read->PropertyLocal(*kept[k]) != PropertyLocal(property) ||
        read->PropertyBytes(*kept[k]) != PropertyBytes(property)) {
      why = "the changed XMP would not keep " + PropertyLocal(property);
      return false;
    }
    ++k;
  }
  if (k != kept.size()) {
    why = "the changed XMP would hold a property it did not hold";
    return false;
  }
  for (const PendingSet& set : sets_) {
    if (set.remove) {
      if (read->Has(set.ns, set.local)) {
        why = "the changed XMP would still hold " + set.prefix + ":" + set.local;
        return false;
      }
      continue;
    }
    // Value() is empty if the property came out repeated or not simple, and an empty optional
    // differs from every string, so those cases fail here as well.
    if (read->Value(set.ns, set.local) != set.value) {
      why = "the changed XMP would not hold " + set.prefix + ":" + set.local;
      return false;
    }
  }
  return true;
}

}  // namespace viva
