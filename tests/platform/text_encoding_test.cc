#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace viva {
namespace {

struct TranscodeCase {
  const char* encoding;
  std::string bytes;
  std::string utf8;
};

// Written out from the code page tables, not from the converter.
const TranscodeCase kCases[] = {
    {"Shift_JIS", "\x93\x8C\x8B\x9E", "\xE6\x9D\xB1\xE4\xBA\xAC"},       // 東京
    {"SJIS", "\x95\x5C\x8E\x6D", "\xE8\xA1\xA8\xE5\xA3\xAB"},            // 表士: a second byte '\'
    {"x-sjis", "GPS\xB1\xB2", "GPS\xEF\xBD\xB1\xEF\xBD\xB2"},            // half-width katakana
    {"windows-31j", "\x82\xA0 a", "\xE3\x81\x82 a"},                     // あ
    {"EUC-JP", "\xC5\xEC\xB5\xFE", "\xE6\x9D\xB1\xE4\xBA\xAC"},          // 東京
    {"windows-1252", "\x80\xE9\x9C", "\xE2\x82\xAC\xC3\xA9\xC5\x93"},    // €éœ
    {"ISO-8859-2", "\xB1\xE6", "\xC4\x85\xC4\x87"},                      // ąć
    {"GB2312", "\xB1\xB1\xBE\xA9", "\xE5\x8C\x97\xE4\xBA\xAC"},          // 北京
    {"Big5", "\xA5\x78\xA5\x5F", "\xE5\x8F\xB0\xE5\x8C\x97"},            // 台北
    {"KOI8-R", "\xED\xCF\xD3\xCB\xD7\xC1", "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
};

TEST(Utf8Transcoder, TurnsLegacyEncodingsIntoUtf8WhereverThePiecesEnd) {
  for (const TranscodeCase& c : kCases) {
    SCOPED_TRACE(c.encoding);
    for (const size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{1000}}) {
      SCOPED_TRACE(piece);
      const std::unique_ptr<Utf8Transcoder> transcoder = Utf8Transcoder::For(c.encoding);
      ASSERT_NE(transcoder, nullptr);
      std::string out;
      for (size_t at = 0; at < c.bytes.size(); at += piece) {
        const size_t n = std::min(piece, c.bytes.size() - at);
        transcoder->Convert(c.bytes.data() + at, n, false, out);
      }
      transcoder->Convert(nullptr, 0, true, out);
      EXPECT_EQ(out, c.utf8);
    }
  }
}

TEST(Utf8Transcoder, ACharacterCutOffAtTheEndBecomesAReplacement) {
  const std::unique_ptr<Utf8Transcoder> transcoder = Utf8Transcoder::For("Shift_JIS");
  ASSERT_NE(transcoder, nullptr);
  std::string out;
  transcoder->Convert("ok\x93", 3, true, out);  // a lead byte without its second byte
  EXPECT_EQ(out, "ok\xEF\xBF\xBD");
}

TEST(Utf8Transcoder, AnEncodingNoConverterKnowsHasNone) {
  EXPECT_EQ(Utf8Transcoder::For("x-no-such-encoding"), nullptr);
  EXPECT_EQ(Utf8Transcoder::For(""), nullptr);
}

TEST(DeclaredXmlEncoding, IsTheNameInTheDeclaration) {
  EXPECT_EQ(DeclaredXmlEncoding("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><gpx/>"), "Shift_JIS");
  EXPECT_EQ(DeclaredXmlEncoding("<?xml version='1.0' encoding='windows-1252' standalone='yes'?>"),
            "windows-1252");
  EXPECT_EQ(DeclaredXmlEncoding("<?xml version=\"1.0\"?><gpx encoding=\"x\"/>"), "");
  EXPECT_EQ(DeclaredXmlEncoding("<gpx/>"), "");
  EXPECT_EQ(DeclaredXmlEncoding("<?xml version=\"1.0\" encoding=\"UTF-8\""), "") << "cut short";
  std::string head = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a/>";
  DeclareXmlUtf8(head);
  EXPECT_EQ(head, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>");
  EXPECT_TRUE(IsXmlNativeEncoding("utf-8"));
  EXPECT_TRUE(IsXmlNativeEncoding("ISO-8859-1"));
  EXPECT_TRUE(IsXmlNativeEncoding("Latin1"));
  EXPECT_FALSE(IsXmlNativeEncoding("Shift_JIS"));
  EXPECT_FALSE(IsXmlNativeEncoding("windows-1252"));
}

}  // namespace
}  // namespace viva
