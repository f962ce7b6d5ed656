#include "platform/text_encoding.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <utility>

#ifdef _WIN32
#include "platform/windows_api.h"
#else
#include <iconv.h>
#endif

namespace viva {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The names that programs write for an encoding but a converter may not know, and the name it
// knows them by.
std::string Canonical(std::string_view encoding) {
  const std::string name = Lower(encoding);
  static const std::pair<const char*, const char*> kAliases[] = {
      {"x-sjis", "shift_jis"}, {"sjis", "shift_jis"},     {"shift-jis", "shift_jis"},
      {"ms_kanji", "shift_jis"}, {"x-euc-jp", "euc-jp"},  {"eucjp", "euc-jp"},
      {"latin1", "iso-8859-1"}, {"iso_8859-1", "iso-8859-1"}, {"x-gbk", "gbk"},
  };
  for (const auto& [alias, canonical] : kAliases) {
    if (name == alias) return canonical;
  }
  return name;
}

#ifdef _WIN32

// The Windows code page of an encoding: single-byte ones and those whose characters are one byte
// or a lead byte and one more (IsDBCSLeadByteEx tells which), as the conversion below needs.
UINT CodePageOf(const std::string& name) {
  static const std::pair<const char*, UINT> kCodePages[] = {
      {"shift_jis", 932},    {"windows-31j", 932},   {"cp932", 932},        {"ms932", 932},
      {"euc-jp", 20932},     {"gb2312", 936},        {"gbk", 936},          {"cp936", 936},
      {"big5", 950},         {"cp950", 950},         {"euc-kr", 949},       {"ks_c_5601-1987", 949},
      {"cp949", 949},        {"windows-874", 874},   {"tis-620", 874},      {"windows-1250", 1250},
      {"windows-1251", 1251}, {"windows-1252", 1252}, {"windows-1253", 1253}, {"windows-1254", 1254},
      {"windows-1255", 1255}, {"windows-1256", 1256}, {"windows-1257", 1257}, {"windows-1258", 1258},
      {"cp1250", 1250},      {"cp1251", 1251},       {"cp1252", 1252},      {"koi8-r", 20866},
      {"koi8-u", 21866},     {"iso-8859-1", 28591},  {"iso-8859-2", 28592}, {"iso-8859-3", 28593},
      {"iso-8859-4", 28594}, {"iso-8859-5", 28595},  {"iso-8859-6", 28596}, {"iso-8859-7", 28597},
      {"iso-8859-8", 28598}, {"iso-8859-9", 28599},  {"iso-8859-13", 28603}, {"iso-8859-15", 28605},
      {"us-ascii", 20127},   {"ascii", 20127},
  };
  for (const auto& [known, code_page] : kCodePages) {
    if (name == known) return code_page;
  }
  return 0;
}

class CodePageTranscoder : public Utf8Transcoder {
 public:
  explicit CodePageTranscoder(UINT code_page) : code_page_(code_page) {}

  void Convert(const char* bytes, size_t size, bool last, std::string& out) override {
    std::string text = std::move(held_);
    held_.clear();
    text.append(bytes, size);
    // Characters end where a lead byte's second byte ends; a lead byte at the very end waits.
    size_t whole = 0;
    while (whole < text.size()) {
      const size_t length =
          ::IsDBCSLeadByteEx(code_page_, static_cast<BYTE>(text[whole])) ? 2 : 1;
      if (whole + length > text.size()) break;
      whole += length;
    }
    if (whole < text.size()) {
      if (last) {
        text.resize(whole);
        Append(text, out);
        out += kReplacement;
        return;
      }
      held_ = text.substr(whole);
      text.resize(whole);
    }
    Append(text, out);
  }

 private:
  void Append(const std::string& text, std::string& out) const {
    if (text.empty()) return;
    const int wide_length = ::MultiByteToWideChar(code_page_, 0, text.data(),
                                                  static_cast<int>(text.size()), nullptr, 0);
    if (wide_length <= 0) {
      out += kReplacement;
      return;
    }
    std::wstring wide(static_cast<size_t>(wide_length), L'\0');
    ::MultiByteToWideChar(code_page_, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          wide_length);
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, nullptr, 0,
                                             nullptr, nullptr);
    if (length <= 0) return;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(length));
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, out.data() + at, length, nullptr,
                          nullptr);
  }

  UINT code_page_;
  std::string held_;  // a lead byte whose second byte comes with the next piece
};

#else

class IconvTranscoder : public Utf8Transcoder {
 public:
  explicit IconvTranscoder(iconv_t converter) : converter_(converter) {}
  ~IconvTranscoder() override { ::iconv_close(converter_); }
  IconvTranscoder(const IconvTranscoder&) = delete;
  IconvTranscoder& operator=(const IconvTranscoder&) = delete;

  void Convert(const char* bytes, size_t size, bool last, std::string& out) override {
    std::string text = std::move(held_);
    held_.clear();
    text.append(bytes, size);
    char* in = text.data();
    size_t in_left = text.size();
    char buffer[8192];
    while (in_left > 0) {
      char* put = buffer;
      size_t room = sizeof buffer;
      const size_t done = ::iconv(converter_, &in, &in_left, &put, &room);
      out.append(buffer, static_cast<size_t>(put - buffer));
      if (done != static_cast<size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      if (errno == EINVAL) {  // a character that the next piece completes
        if (last) {
          out += kReplacement;
        } else {
          held_.assign(in, in_left);
        }
        break;
      }
      // EILSEQ: a byte that starts no character of the encoding.
      out += kReplacement;
      ++in;
      --in_left;
    }
    if (last) {  // an encoding with shift states returns to its initial one
      char* put = buffer;
      size_t room = sizeof buffer;
      ::iconv(converter_, nullptr, nullptr, &put, &room);
      out.append(buffer, static_cast<size_t>(put - buffer));
    }
  }

 private:
  iconv_t converter_;
  std::string held_;  // the first bytes of a character that the next piece completes
};

#endif

}  // namespace

std::unique_ptr<Utf8Transcoder> Utf8Transcoder::For(std::string_view encoding) {
  const std::string name = Canonical(encoding);
  if (name.empty()) return nullptr;
#ifdef _WIN32
  const UINT code_page = CodePageOf(name);
  if (code_page == 0 || !::IsValidCodePage(code_page)) return nullptr;
  return std::make_unique<CodePageTranscoder>(code_page);
#else
  const iconv_t converter = ::iconv_open("UTF-8", name.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return std::make_unique<IconvTranscoder>(converter);
#endif
}

namespace {

// The place of the declaration's encoding name in `head`: [first, last), or nothing.
bool FindDeclaredEncoding(std::string_view head, size_t& first, size_t& last) {
  if (head.substr(0, 5) != "<?xml") return false;
  const size_t end = head.find("?>");
  if (end == std::string_view::npos) return false;
  const size_t key = head.find("encoding", 5);
  if (key == std::string_view::npos || key > end) return false;
  const size_t open = head.find_first_of("\"'", key);
  if (open == std::string_view::npos || open > end) return false;
  const size_t close = head.find(head[open], open + 1);
  if (close == std::string_view::npos || close > end) return false;
  first = open + 1;
  last = close;
  return true;
}

}  // namespace

std::string DeclaredXmlEncoding(std::string_view head) {
  size_t first = 0;
  size_t last = 0;
  if (!FindDeclaredEncoding(head, first, last)) return {};
  return std::string(head.substr(first, last - first));
}

bool IsXmlNativeEncoding(std::string_view encoding) {
  const std::string name = Canonical(encoding);
  return name == "utf-8" || name == "utf8" || name == "utf-16" || name == "utf-16le" ||
         name == "utf-16be" || name == "iso-8859-1" || name == "us-ascii" || name == "ascii";
}

std::string UnknownEncodingFault(std::string_view encoding) {
  return "unknown encoding \"" + std::string(encoding) + "\"";
}

void DeclareXmlUtf8(std::string& head) {
  size_t first = 0;
  size_t last = 0;
  if (FindDeclaredEncoding(head, first, last)) head.replace(first, last - first, "UTF-8");
}

}  // namespace viva
