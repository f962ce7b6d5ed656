// Reads an XML document from a source of bytes and tells a handler of its elements and text, one
// event at a time: memory holds one element's name and attributes, never the document.
//
// The reading is done by a well-kept reader of each system: expat, and on Windows the system's own
// XmlLite (xmllite.dll, part of every Windows since XP SP3), as Debian has no expat for the Windows
// cross build. Both check that the document is well-formed and never fetch anything from outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace viva {

// Fills up to `capacity` bytes of `buffer` and returns how many it filled; 0 means the end. May
// throw: the exception leaves ReadXml as it came.
using XmlSource = std::function<size_t(char* buffer, size_t capacity)>;

// How element and attribute names are told.
enum class XmlNames {
  // The namespace URI and the local name. A prefix without a declaration makes the document
  // malformed.
  kNamespaces,
  // Only the local name (the part after the prefix's colon), whatever namespace the prefix has or
  // whether it is declared at all; the URI is empty. Namespace declarations are not told as
  // attributes.
  kLocalOnly,
};

struct XmlName {
  std::string_view uri;
  std::string_view local;
};

struct XmlAttribute {
  XmlName name;
  std::string_view value;
};

// The events of a document, in its order. Text may come in several pieces. Each returns false to
// end the reading early (the handler keeps its reason); views are valid during the call only.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual bool OnStart(const XmlName& name, const std::vector<XmlAttribute>& attributes) = 0;
  virtual bool OnEnd(const XmlName& name) = 0;
  virtual bool OnText(std::string_view text) = 0;
};

struct XmlReadResult {
  enum class Status {
    kRead,       // the whole document, well-formed
    kStopped,    // a handler returned false
    kMalformed,  // not well-formed XML (or not XML at all)
  };
  Status status = Status::kRead;
  // Where the reading stopped or the fault lies, counted from 1.
  uint64_t line = 0;
  uint64_t column = 0;
  // The fault in the reader's words, for kMalformed.
  std::string fault;
  // kMalformed only: the fault was found after the last byte: the document ends early.
  bool at_end = false;
};

XmlReadResult ReadXml(const XmlSource& source, XmlHandler& handler, XmlNames names);

}  // namespace viva
