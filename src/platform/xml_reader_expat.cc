// ReadXml through expat, fed in 64 KiB chunks.
#ifndef _WIN32

#include <expat.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "platform/text_encoding.h"
#include "platform/xml_reader.h"

namespace viva {

namespace {

constexpr size_t kChunkSize = 65536;
// The most bytes read before the encoding that the declaration names is looked for.
constexpr size_t kDeclarationLength = 512;
// The separator expat puts between a namespace URI and a local name; a URI never holds a space.
constexpr XML_Char kNamespaceSeparator = ' ';

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

class ExpatReader {
 public:
  ExpatReader(XmlHandler& handler, XmlNames names) : handler_(handler), names_(names) {}

  XmlReadResult Read(const XmlSource& source) {
    std::unique_ptr<char[]> chunk(new char[kChunkSize]);
    // The first bytes, with the whole declaration when the document has one: the source may hand
    // out fewer bytes than asked.
    size_t first = 0;
    while (first < kDeclarationLength) {
      const size_t more = source(chunk.get() + first, kChunkSize - first);
      if (more == 0) break;
      first += more;
    }
    // A document in an encoding that expat does not know itself (Shift_JIS, windows-1252) is
    // handed to it as UTF-8.
    std::unique_ptr<Utf8Transcoder> transcoder;
    const std::string declared = DeclaredXmlEncoding(std::string_view(chunk.get(), first));
    const bool foreign = !declared.empty() && !IsXmlNativeEncoding(declared);
    if (foreign) transcoder = Utf8Transcoder::For(declared);
    const XML_Char* encoding = transcoder ? "UTF-8" : nullptr;
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(
        names_ == XmlNames::kNamespaces ? XML_ParserCreateNS(encoding, kNamespaceSeparator)
                                        : XML_ParserCreate(encoding));
    if (!parser) throw std::bad_alloc();
    parser_ = parser.get();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &ExpatReader::Start, &ExpatReader::End);
    XML_SetCharacterDataHandler(parser_, &ExpatReader::Text);
    std::string converted;
    for (bool at_start = true;; at_start = false) {
      const size_t got = at_start ? first : source(chunk.get(), kChunkSize);
      const bool last = got == 0;
      const char* piece = chunk.get();
      size_t length = got;
      if (transcoder) {
        converted.clear();
        transcoder->Convert(chunk.get(), got, last, converted);
        if (at_start) DeclareXmlUtf8(converted);
        piece = converted.data();
        length = converted.size();
      }
      if (XML_Parse(parser_, piece, static_cast<int>(length), last) == XML_STATUS_ERROR) {
        if (failure_) std::rethrow_exception(failure_);
        XmlReadResult result;
        result.line = XML_GetCurrentLineNumber(parser_);
        result.column = XML_GetCurrentColumnNumber(parser_) + 1;
        if (stopped_) {
          result.status = XmlReadResult::Status::kStopped;
          result.line = stop_line_;
          result.column = stop_column_;
        } else {
          result.status = XmlReadResult::Status::kMalformed;
          result.fault = foreign && !transcoder ? UnknownEncodingFault(declared)
                                                : XML_ErrorString(XML_GetErrorCode(parser_));
          result.at_end = last;
        }
        return result;
      }
      if (last) break;
    }
    XmlReadResult result;
    result.line = XML_GetCurrentLineNumber(parser_);
    result.column = XML_GetCurrentColumnNumber(parser_) + 1;
    return result;
  }

 private:
  XmlName Name(const XML_Char* name) const {
    const std::string_view text(name);
    if (names_ == XmlNames::kNamespaces) {
      const size_t separator = text.find(kNamespaceSeparator);
      if (separator == std::string_view::npos) return {{}, text};
      return {text.substr(0, separator), text.substr(separator + 1)};
    }
    const size_t colon = text.rfind(':');
    return {{}, colon == std::string_view::npos ? text : text.substr(colon + 1)};
  }

  static bool IsNamespaceDeclaration(std::string_view name) {
    return name == "xmlns" || name.substr(0, 6) == "xmlns:";
  }

  // Runs one event of the handler; a false answer or an exception stops expat, which must not be
  // left by an exception (it is C).
  template <typename Event>
  void Dispatch(Event&& event) {
    if (stopped_) return;
    bool go_on = false;
    try {
      go_on = event();
    } catch (...) {
      failure_ = std::current_exception();
    }
    if (!go_on) {
      stopped_ = true;
      stop_line_ = XML_GetCurrentLineNumber(parser_);
      stop_column_ = XML_GetCurrentColumnNumber(parser_) + 1;
      XML_StopParser(parser_, XML_FALSE);
    }
  }

  static void XMLCALL Start(void* self, const XML_Char* name, const XML_Char** attributes) {
    auto* reader = static_cast<ExpatReader*>(self);
    reader->Dispatch([&] {
      reader->attributes_.clear();
      for (size_t i = 0; attributes[i] != nullptr; i += 2) {
        if (reader->names_ == XmlNames::kLocalOnly && IsNamespaceDeclaration(attributes[i])) continue;
        reader->attributes_.push_back({reader->Name(attributes[i]), attributes[i + 1]});
      }
      return reader->handler_.OnStart(reader->Name(name), reader->attributes_);
    });
  }

  static void XMLCALL End(void* self, const XML_Char* name) {
    auto* reader = static_cast<ExpatReader*>(self);
    reader->Dispatch([&] { return reader->handler_.OnEnd(reader->Name(name)); });
  }

  static void XMLCALL Text(void* self, const XML_Char* text, int length) {
    auto* reader = static_cast<ExpatReader*>(self);
    reader->Dispatch(
        [&] { return reader->handler_.OnText(std::string_view(text, static_cast<size_t>(length))); });
  }

  XmlHandler& handler_;
  const XmlNames names_;
  XML_Parser parser_ = nullptr;
  std::vector<XmlAttribute> attributes_;
  bool stopped_ = false;
  uint64_t stop_line_ = 0;
  uint64_t stop_column_ = 0;
  std::exception_ptr failure_;
};

}  // namespace

XmlReadResult ReadXml(const XmlSource& source, XmlHandler& handler, XmlNames names) {
  ExpatReader reader(handler, names);
  return reader.Read(source);
}

}  // namespace viva

#endif  // !_WIN32
