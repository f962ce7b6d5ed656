// ReadXml through Windows' own XmlLite, which pulls the document from a stream over the source.
#ifdef _WIN32

#include "platform/windows_api.h"
#include <objidl.h>
#include <xmllite.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/text_encoding.h"
#include "platform/xml_reader.h"

namespace viva {

namespace {

// XmlLite reports namespace declarations as attributes of this namespace.
constexpr wchar_t kXmlnsNamespace[] = L"http://www.w3.org/2000/xmlns/";

// The source as the stream XmlLite reads from. It lives on ReadXml's stack and outlives the reader,
// so the reference count is only kept for form.
class SourceStream final : public ISequentialStream {
 public:
  explicit SourceStream(const XmlSource& source) : source_(source) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(id, __uuidof(IUnknown)) || IsEqualIID(id, __uuidof(ISequentialStream))) {
      *object = static_cast<ISequentialStream*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }

  // Fills the whole request unless the source ends: S_FALSE tells the reader the end is reached.
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override {
    ULONG filled = 0;
    try {
      while (filled < size) {
        if (at_ == pending_.size() && !Refill()) break;
        const size_t n = std::min<size_t>(size - filled, pending_.size() - at_);
        std::memcpy(static_cast<char*>(buffer) + filled, pending_.data() + at_, n);
        at_ += n;
        filled += static_cast<ULONG>(n);
      }
    } catch (...) {
      failure_ = std::current_exception();
      if (read != nullptr) *read = 0;
      return E_FAIL;
    }
    if (read != nullptr) *read = filled;
    return filled < size ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }

  bool ended() const { return ended_; }
  // The encoding that the declaration names when no converter knows it; empty otherwise.
  const std::string& unknown_encoding() const { return unknown_encoding_; }
  uint64_t bytes() const { return bytes_; }
  const std::exception_ptr& failure() const { return failure_; }

 private:
  // The next chunk of the source into pending_; false at the end. XmlLite is given UTF-8 and UTF-16
  // as they come; a document in any other encoding (ISO-8859-1 and US-ASCII among them, which
  // expat reads but XmlLite may not; Shift_JIS, windows-1252) is handed on as UTF-8, its
  // declaration saying so.
  bool Refill() {
    pending_.clear();
    at_ = 0;
    if (ended_) return false;
    // The first chunk holds the whole declaration when the document has one: the source may hand
    // out fewer bytes than asked.
    raw_.resize(kChunkSize);
    size_t got = 0;
    do {
      const size_t more = source_(raw_.data() + got, raw_.size() - got);
      if (more == 0) {
        ended_ = true;
        break;
      }
      got += more;
    } while (first_ && got < kDeclarationLength);
    bytes_ += got;
    raw_.resize(got);
    if (first_) {
      first_ = false;
      std::string declared = DeclaredXmlEncoding(raw_);
      for (char& c : declared) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const bool utf = declared.empty() || declared == "utf-8" || declared == "utf8" ||
                       declared.rfind("utf-16", 0) == 0;
      if (!utf) {
        transcoder_ = Utf8Transcoder::For(declared);
        if (transcoder_) {
          DeclareXmlUtf8(raw_);  // the declaration is ASCII in every such encoding
        } else {
          unknown_encoding_ = DeclaredXmlEncoding(raw_);
        }
      }
    }
    if (!transcoder_) {
      if (got == 0) return false;
      pending_.swap(raw_);
      return true;
    }
    transcoder_->Convert(raw_.data(), raw_.size(), ended_, pending_);
    return !pending_.empty() || !ended_;
  }

  static constexpr size_t kChunkSize = 65536;
  static constexpr size_t kDeclarationLength = 512;
  const XmlSource& source_;
  std::string raw_;
  std::string pending_;
  size_t at_ = 0;
  bool first_ = true;
  std::unique_ptr<Utf8Transcoder> transcoder_;
  std::string unknown_encoding_;
  ULONG references_ = 1;
  bool ended_ = false;
  uint64_t bytes_ = 0;
  std::exception_ptr failure_;
};

using CreateXmlReaderFunction = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);

CreateXmlReaderFunction LoadCreateXmlReader() {
  static const CreateXmlReaderFunction create = [] {
    HMODULE library = ::LoadLibraryExW(L"xmllite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) library = ::LoadLibraryW(L"xmllite.dll");
    if (library == nullptr) return CreateXmlReaderFunction(nullptr);
    return reinterpret_cast<CreateXmlReaderFunction>(
        reinterpret_cast<void*>(::GetProcAddress(library, "CreateXmlReader")));
  }();
  return create;
}

template <typename T>
struct ComPtr {
  T* pointer = nullptr;
  ~ComPtr() {
    if (pointer != nullptr) pointer->Release();
  }
  T* operator->() const { return pointer; }
};

void AppendUtf8(std::string& out, const wchar_t* text, UINT length) {
  if (length == 0) return;
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return;
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(size));
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data() + at, size, nullptr, nullptr);
}

// The reader's fault in words, as near to expat's as the codes allow.
std::string HresultText(HRESULT code) {
  const char* words = nullptr;
  switch (static_cast<unsigned long>(code)) {
    case MX_E_INPUTEND: words = "unexpected end of input"; break;
    case MX_E_ENCODING: case MX_E_ENCODINGSWITCH: case MX_E_ENCODINGSIGNATURE: words = "unknown or invalid encoding"; break;
    case WC_E_ELEMENTMATCH: words = "mismatched tag"; break;
    case WC_E_SYNTAX: case WC_E_LESSTHAN: case WC_E_GREATERTHAN: words = "syntax error"; break;
    case WC_E_XMLCHARACTER: case WC_E_NAMECHARACTER: words = "not well-formed (invalid token)"; break;
    case WC_E_QUOTE: case WC_E_EQUAL: case WC_E_WHITESPACE: words = "not well-formed (attribute)"; break;
    case WC_E_UNIQUEATTRIBUTE: words = "duplicate attribute"; break;
    case WC_E_UNDECLAREDENTITY: words = "undefined entity"; break;
    case WC_E_ROOTELEMENT: case WC_E_MOREDATA: words = "junk after document element"; break;
    case NC_E_UNDECLAREDPREFIX: words = "unbound prefix"; break;
    case SC_E_MAXELEMENTDEPTH: words = "elements nested too deep"; break;
    case SC_E_MAXENTITYEXPANSION: words = "too many entity expansions"; break;
    default: break;
  }
  char text[96];
  std::snprintf(text, sizeof text, "%s (XmlLite 0x%08lX)", words != nullptr ? words : "not well-formed",
                static_cast<unsigned long>(code));
  return text;
}

class XmlLiteReader {
 public:
  XmlLiteReader(XmlHandler& handler, XmlNames names) : handler_(handler), names_(names) {}

  XmlReadResult Read(const XmlSource& source) {
    const CreateXmlReaderFunction create = LoadCreateXmlReader();
    if (create == nullptr) throw std::runtime_error("this Windows has no XML reader (xmllite.dll)");
    ComPtr<IXmlReader> reader;
    if (FAILED(create(__uuidof(IXmlReader), reinterpret_cast<void**>(&reader.pointer), nullptr))) {
      throw std::runtime_error("the XML reader (xmllite.dll) could not be created");
    }
    // A document type declaration is read (as expat does) but nothing outside the document is
    // fetched: no resolver is set, and entity expansion keeps XmlLite's limit.
    reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Parse);
    reader->SetProperty(XmlReaderProperty_XmlResolver, 0);
    SourceStream stream(source);
    if (FAILED(reader->SetInput(&stream))) throw std::runtime_error("the XML reader could not be started");

    XmlReadResult result;
    // Some XmlLite versions (wine's) do not fail when the input ends inside an element: they tell end
    // tags that are not there, at their start tags' places (before the node told last), or the same
    // blank text again and again. Within the root element, an end tag that is not further on than
    // the node before it, the same node at the same place twice, or more nodes than bytes, means
    // the document ends early.
    uint64_t nodes = 0;
    XmlNodeType last_type = XmlNodeType_None;
    UINT last_line = 0;
    UINT last_column = 0;
    for (;;) {
      XmlNodeType type = XmlNodeType_None;
      const HRESULT read = reader->Read(&type);
      if (stream.failure()) std::rethrow_exception(stream.failure());
      if (read == S_OK) {
        UINT line = 0;
        UINT column = 0;
        reader->GetLineNumber(&line);
        reader->GetLinePosition(&column);
        const bool further = line > last_line || (line == last_line && column > last_column);
        const bool same = line == last_line && column == last_column && type == last_type;
        const bool phantom = depth_ > 0 && ((type == XmlNodeType_EndElement && !further) || same);
        if (phantom || ++nodes > stream.bytes() + 1) {
          result.status = XmlReadResult::Status::kMalformed;
          result.fault = "unclosed token";
          result.at_end = true;
          result.line = line;
          result.column = column;
          return result;
        }
        last_line = line;
        last_column = column;
        last_type = type;
      }
      if (read == S_FALSE) {
        if (seen_root_ && depth_ == 0) break;
        // The input ended before the document did.
        result.status = XmlReadResult::Status::kMalformed;
        result.fault = seen_root_ ? "unclosed token" : "no element found";
        result.at_end = true;
        Position(reader.pointer, result);
        return result;
      }
      if (read != S_OK) {
        result.status = XmlReadResult::Status::kMalformed;
        result.fault = stream.unknown_encoding().empty()
                           ? HresultText(read)
                           : UnknownEncodingFault(stream.unknown_encoding());
        result.at_end = static_cast<unsigned long>(read) == MX_E_INPUTEND;
        Position(reader.pointer, result);
        return result;
      }
      if (!Dispatch(reader.pointer, type)) {
        result.status = XmlReadResult::Status::kStopped;
        Position(reader.pointer, result);
        return result;
      }
    }
    Position(reader.pointer, result);
    return result;
  }

 private:
  static void Position(IXmlReader* reader, XmlReadResult& result) {
    UINT line = 0;
    UINT column = 0;
    reader->GetLineNumber(&line);
    reader->GetLinePosition(&column);
    result.line = line;
    result.column = column;
  }

  static void Check(HRESULT code) {
    if (FAILED(code)) throw std::runtime_error("the XML reader failed: " + HresultText(code));
  }

  // The name of the node the reader is on, into `uri` and `local` (kept for the event's duration).
  void ReadName(IXmlReader* reader, std::string& uri, std::string& local) {
    const wchar_t* text = nullptr;
    UINT length = 0;
    uri.clear();
    local.clear();
    Check(reader->GetLocalName(&text, &length));
    AppendUtf8(local, text, length);
    if (names_ == XmlNames::kNamespaces) {
      Check(reader->GetNamespaceUri(&text, &length));
      AppendUtf8(uri, text, length);
    }
  }

  bool IsNamespaceDeclaration(IXmlReader* reader) {
    const wchar_t* uri = nullptr;
    UINT length = 0;
    Check(reader->GetNamespaceUri(&uri, &length));
    return std::wstring_view(uri, length) == kXmlnsNamespace;
  }

  bool Dispatch(IXmlReader* reader, XmlNodeType type) {
    const wchar_t* text = nullptr;
    UINT length = 0;
    switch (type) {
      case XmlNodeType_Element: {
        const bool empty = reader->IsEmptyElement() != FALSE;
        ReadName(reader, uri_, local_);
        // The attributes' texts first, then views over them: the strings do not move once filled.
        size_t count = 0;
        for (HRESULT at = reader->MoveToFirstAttribute(); at == S_OK; at = reader->MoveToNextAttribute()) {
          if (IsNamespaceDeclaration(reader)) continue;
          if (attribute_texts_.size() < 3 * (count + 1)) attribute_texts_.resize(3 * (count + 1));
          std::string& value = attribute_texts_[3 * count + 2];
          ReadName(reader, attribute_texts_[3 * count], attribute_texts_[3 * count + 1]);
          value.clear();
          Check(reader->GetValue(&text, &length));
          AppendUtf8(value, text, length);
          ++count;
        }
        reader->MoveToElement();
        attributes_.clear();
        for (size_t i = 0; i < count; ++i) {
          attributes_.push_back({{attribute_texts_[3 * i], attribute_texts_[3 * i + 1]}, attribute_texts_[3 * i + 2]});
        }
        const XmlName name{uri_, local_};
        seen_root_ = true;
        ++depth_;
        if (!handler_.OnStart(name, attributes_)) return false;
        // <a/> has no end tag of its own: its end comes at once.
        if (!empty) return true;
        --depth_;
        return handler_.OnEnd(name);
      }
      case XmlNodeType_EndElement:
        ReadName(reader, uri_, local_);
        --depth_;
        return handler_.OnEnd({uri_, local_});
      case XmlNodeType_Text:
      case XmlNodeType_CDATA:
      case XmlNodeType_Whitespace:
        if (depth_ == 0) return true;  // blanks around the root element are not its text
        Check(reader->GetValue(&text, &length));
        text_.clear();
        AppendUtf8(text_, text, length);
        return handler_.OnText(text_);
      default:
        return true;
    }
  }

  XmlHandler& handler_;
  const XmlNames names_;
  std::string uri_;
  std::string local_;
  std::string text_;
  std::vector<std::string> attribute_texts_;  // uri, local name and value of each attribute
  std::vector<XmlAttribute> attributes_;
  bool seen_root_ = false;
  int64_t depth_ = 0;
};

}  // namespace

XmlReadResult ReadXml(const XmlSource& source, XmlHandler& handler, XmlNames names) {
  XmlLiteReader reader(handler, names);
  return reader.Read(source);
}

}  // namespace viva

#endif  // _WIN32
