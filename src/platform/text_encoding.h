// Text in the legacy encodings that older programs still write (Shift_JIS from Japanese GPS
// software, windows-1252 from Windows programs, EUC-JP, GB2312, Big5, ISO-8859-x, KOI8-R), turned
// into UTF-8 for the readers, which read nothing else. The system converts: iconv (glibc) on
// POSIX, MultiByteToWideChar on Windows.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace viva {

class Utf8Transcoder {
 public:
  virtual ~Utf8Transcoder() = default;

  // A transcoder from the encoding of that name, as an XML declaration or a MIME charset names it
  // (letter case and the common aliases aside: "Shift_JIS", "SJIS", "windows-1252", "EUC-JP");
  // nullptr for an encoding the system cannot convert.
  static std::unique_ptr<Utf8Transcoder> For(std::string_view encoding);

  // Appends the UTF-8 of the next `size` bytes to `out`. A character split between two pieces is
  // kept back until the next one completes it; `last`: no bytes follow, and what is kept back
  // becomes U+FFFD. A byte that starts no character of the encoding becomes U+FFFD too (Windows:
  // the system's stand-in for it), so that the text around it survives.
  virtual void Convert(const char* bytes, size_t size, bool last, std::string& out) = 0;
};

// The encoding that the XML declaration at the start of `head` names ("<?xml version="1.0"
// encoding="Shift_JIS"?>": "Shift_JIS"), or an empty text when there is no declaration or it names
// none. `head` must hold the whole declaration.
std::string DeclaredXmlEncoding(std::string_view head);

// True for the names of UTF-8, UTF-16, ISO-8859-1 and US-ASCII, which every XML reader takes as
// they are (letter case aside).
bool IsXmlNativeEncoding(std::string_view encoding);

// `head` with its XML declaration's encoding named UTF-8 (when it names one), for a document
// handed on as UTF-8.
void DeclareXmlUtf8(std::string& head);

// The XML readers' fault for a document in an encoding that no converter of the system knows:
// "unknown encoding \"x-mac-thai\"", the same on every system.
std::string UnknownEncodingFault(std::string_view encoding);

}  // namespace viva
