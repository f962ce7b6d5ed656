// An XMP packet edited where it stands: simple properties set or replaced, and every other byte of
// the packet kept as it was (the order of the properties, their prefixes, the white space, the
// comments, the padding where it need not absorb a change).
//
// The packet is read twice: by the system's XML reader (ReadXml: expat, or Windows' XmlLite),
// which judges that it is well-formed and resolves its namespaces, and by a scanner of its own
// bytes, which finds where each tag, attribute and value stands. The two readings must agree on
// every element and attribute (name, namespace, value), or the packet is refused: a packet is
// changed only where the scanner's positions are known to be the XML reader's elements. After the
// changes the result is read again in full by the scanner and compared with the packet: every
// property that was not set keeps its bytes, every property set reads back with its new value.
//
// Properties are the top-level ones of RDF: the attributes and child elements of the node elements
// (rdf:Description) that rdf:RDF holds, in one or several Descriptions, under any prefix. A value
// can be replaced where it is a simple one: an attribute, or an element of text alone. Nested
// structures (struct fields, array items) are other properties and are never touched.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace viva {

class XmlHandler;

// Namespaces of XMP as Adobe, IPTC and the Exif standard define them.
inline constexpr std::string_view kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view kXmpMetaNamespace = "adobe:ns:meta/";
inline constexpr std::string_view kExifNamespace = "http://ns.adobe.com/exif/1.0/";
inline constexpr std::string_view kPhotoshopNamespace = "http://ns.adobe.com/photoshop/1.0/";
inline constexpr std::string_view kIptcCoreNamespace =
    "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/";
inline constexpr std::string_view kXmpNoteNamespace = "http://ns.adobe.com/xmp/note/";

// A property's name: its namespace URI, the prefix it is given where the packet has none for that
// namespace yet, and its local name.
struct XmpName {
  std::string_view ns;
  std::string_view prefix;
  std::string_view local;
};

class XmpPacket {
 public:
  // Reads a packet: UTF-8 bytes (a byte-order mark allowed), which hold one x:xmpmeta element, or
  // rdf:RDF itself, with at most one rdf:RDF. Empty, with the reason in `why`, when they are not
  // well-formed XML (a control character anywhere included), not UTF-8, hold a document type
  // declaration (XMP has none, and its entities
  // would make the text differ from the bytes), hold no RDF and no x:xmpmeta to put it in, or hold
  // several rdf:RDF elements; or when the scanner and the XML reader do not agree. Never throws for
  // bad bytes.
  static std::optional<XmpPacket> Parse(std::string bytes, std::string& why);

  // A packet holding one empty rdf:Description: a new sidecar's (no packet wrapper, no padding), or
  // one embedded in a photo (`padding` bytes of white space inside the wrapper, for later edits).
  static XmpPacket NewSidecar();
  static XmpPacket NewEmbedded(size_t padding);

  // The simple value of a top-level property (decoded text); empty when the packet has none, or
  // holds it only in a form that is not a simple value.
  std::optional<std::string> Value(std::string_view ns, std::string_view local) const;
  // Whether the packet has the top-level property in any form.
  bool Has(std::string_view ns, std::string_view local) const;
  // Whether it has a top-level property of `ns` whose local name begins with `begin`.
  bool HasAnyBeginning(std::string_view ns, std::string_view begin) const;

  // Gives the property `value` (UTF-8): the value replaced where the property stands, or, without
  // one, an attribute added to the rdf:Description that holds properties of that namespace already
  // (otherwise the first one, with rdf:about preferred), its namespace declared there under a
  // prefix not yet in use when no prefix in scope names it. False, with nothing changed and the
  // reason in `why`, when the property stands in a form whose value is not simple, more than once,
  // or in a node element other than rdf:Description. A later Set of the same name wins.
  bool Set(const XmpName& name, std::string_view value, std::string& why);
  // Takes the property out of the packet where it stands, with the white space in front of it;
  // nothing where the packet has none. False, with nothing changed and the reason in `why`, where
  // Set() would refuse it. A later Set of the same name wins, and the other way round.
  bool Remove(const XmpName& name, std::string& why);

  // Whether any Set() or Remove() is pending.
  bool Changed() const { return !sets_.empty(); }

  // The packet with every Set() applied. With `keep_size`, the padding in front of the packet's
  // closing "<?xpacket end" takes up the change, as far as it reaches: the result is as long as the
  // packet, or longer by as much as the padding could not absorb. Empty, with the reason in `why`,
  // when the result does not read back as the packet with those values (which would be a fault of
  // this editor: nothing is written then).
  std::optional<std::string> Serialize(bool keep_size, std::string& why) const;
  // The same, as the packet read back from the result (its bytes() the result): for a caller that
  // reads the new values, without reading the result a second time.
  std::optional<XmpPacket> Serialized(bool keep_size, std::string& why) const;

  const std::string& bytes() const { return bytes_; }

 private:
  struct Attribute {
    std::string uri, local, value;
    size_t begin = 0;        // the name's first byte
    size_t value_begin = 0;  // behind the opening quote
    size_t value_end = 0;    // at the closing quote
    char quote = '"';
  };
  struct Declaration {
    std::string prefix;  // empty: the default namespace
    std::string uri;
  };
  struct Element {
    std::string qname, uri, local;
    size_t open = 0;            // '<'
    size_t tag_end = 0;         // behind the start tag's '>'
    size_t attributes_end = 0;  // behind the last attribute or declaration (or the name)
    std::string separator;      // the white space in front of the last attribute or declaration
    size_t close_begin = 0;     // the end tag's '<'; tag_end for an empty element
    size_t close_end = 0;       // behind the end tag's '>'; tag_end for an empty element
    bool empty = false;         // <name/>
    std::vector<Attribute> attributes;  // in order, declarations left out
    std::vector<Declaration> declarations;
    int parent = -1;
    std::vector<int> children;
    std::string text;  // the character data directly inside, as the XML reader decoded it
  };
  // A top-level property: an attribute of a node element, or one of its child elements.
  struct Property {
    int node = -1;          // the node element
    int element = -1;       // the property element, or -1 for an attribute
    int attribute = -1;     // the attribute's index in the node element, or -1
    bool editable = false;  // in an rdf:Description, and simple
    std::string value;      // for a simple one
  };
  struct PendingSet {
    std::string ns, prefix, local, value;
    bool remove = false;  // Remove(): `value` unused
  };
  struct Splice {
    size_t begin = 0;
    size_t end = 0;
    std::string text;
  };

  XmpPacket() = default;
  // The result of this editor's own changes, read back by the scanner alone: a packet that the XML
  // reader read, with values spliced in that are escaped, UTF-8 and XML characters, under names and
  // declarations that the scanner checks.
  static std::optional<XmpPacket> ParseEdited(std::string bytes, std::string& why);
  bool ReadWithXmlReader(XmlHandler& recorder, std::string& why) const;
  bool Scan(std::string& why);
  class Comparer;
  bool AgreesWithXmlReader(std::string& why);
  bool FindProperties(std::string& why);
  const std::string& PropertyUri(const Property& property) const;
  const std::string& PropertyLocal(const Property& property) const;
  std::string PropertyBytes(const Property& property) const;
  std::vector<const Property*> Find(std::string_view ns, std::string_view local) const;
  // The namespace a prefix stands for at the element (declarations of it and its ancestors).
  std::optional<std::string> Resolve(int element, std::string_view prefix) const;
  // The node element that receives new properties of `ns`; -1 when there is no rdf:Description.
  int TargetNode(std::string_view ns) const;
  std::vector<Splice> Splices() const;
  bool ReadsBack(const XmpPacket& read, std::string& why) const;

  std::string bytes_;
  std::vector<Element> elements_;
  int rdf_ = -1;  // the rdf:RDF element, or -1
  int root_ = -1;
  std::vector<int> nodes_;  // rdf:RDF's child elements
  std::vector<Property> properties_;
  std::vector<PendingSet> sets_;
  // Set() and Remove(): the checks they share, then the change pending.
  bool Change(const XmpName& name, std::string_view value, bool remove, std::string& why);
  std::vector<bool> keeps_text_;  // by element: its text is kept
  bool own_reason_ = false;       // refused for what XML readers do not all refuse alike
};

// The bytes with `text` escaped for an attribute value in `quote` marks, or for character data.
std::string XmlEscapeAttribute(std::string_view text, char quote);
std::string XmlEscapeText(std::string_view text);

}  // namespace viva
