/*
 * Checks the helpers that turn strings, bytes, numbers and times into text for HTML, script,
 * Base64 and CSV. Each test feeds literal inputs to one or two pure functions and compares the
 * whole result, so a change of even one output character fails. The tests share no state and can
 * run in any order.
 */
#include "report/text_forms.h"

#include <string>

#include <gtest/gtest.h>

namespace viva {
namespace {

TEST(TextForms, HtmlEscapeLeavesNoMarkupAndNoBrokenUtf8) {
  struct Case {
    const char* name;
    std::string text, expected;
  };
  // Bytes that are not valid UTF-8 become U+FFFD (EF BF BD) one by one, not once per broken
  // sequence: the cut E5 86 gives two, the surrogate ED A0 80 three.
  const Case cases[] = {
      {"plain", "IMG_0001.JPG", "IMG_0001.JPG"},
      {"markup", "<b>&\"x'</b>", "&lt;b&gt;&amp;&quot;x&#39;&lt;/b&gt;"},
      {"script end", "</script><script>alert(1)</script>",
       "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"Japanese kept", "写真.jpg", "写真.jpg"},
      {"Latin-1 byte", "caf\xE9.jpg", "caf\xEF\xBF\xBD.jpg"},
      {"cut sequence", "\xE5\x86", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"emoji kept", "\xF0\x9F\x93\xB7", "\xF0\x9F\x93\xB7"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(HtmlEscape(row.text), row.expected);
  }
}

TEST(TextForms, JsonForScriptHidesEverythingThatCouldEndTheScript) {
  struct Case {
    const char* name;
    std::string json, expected;
  };
  const Case cases[] = {
      {"script end", R"(["</script>"])", R"(["\u003c/script\u003e"])"},
      {"comment open", R"(["<!--"])", R"(["\u003c!--"])"},
      {"ampersand", R"(["a&b"])", R"(["a\u0026b"])"},
      {"line separators", "[\"\xE2\x80\xA8\xE2\x80\xA9\"]", R"(["\u2028\u2029"])"},
      {"other text kept", R"({"a":[1.5,"写真"]})", R"({"a":[1.5,"写真"]})"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(JsonForScript(row.json), row.expected);
  }
}

TEST(TextForms, Base64OfTheStandardsTestVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [text, encoded] : vectors) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Base64(std::vector<uint8_t>(text.begin(), text.end())), encoded);
  }
  // The bits regroup as 63, 61, 35, 63, which pins "/" for 63 where the URL-safe alphabet has "_".
  EXPECT_EQ(Base64({0xFF, 0xD8, 0xFF}), "/9j/");
}

TEST(TextForms, CsvFieldQuotesOnlyWhatRfc4180Requires) {
  // A lone CR is enough to force quotes, inner quotes are doubled, and an empty field stays bare.
  const std::pair<std::string, std::string> cases[] = {
      {"a.jpg", "a.jpg"},
      {"a,b.jpg", "\"a,b.jpg\""},
      {"say \"cheese\".jpg", "\"say \"\"cheese\"\".jpg\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {"", ""},
  };
  for (const auto& [text, field] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(CsvField(text), field);
  }
}

TEST(TextForms, NumbersAndTimesInOneFormWhateverTheLocale) {
  EXPECT_EQ(FixedNumber(35.68951234, 7), "35.6895123");
  EXPECT_EQ(FixedNumber(-0.5, 2), "-0.50");
  EXPECT_EQ(IsoDateTime(1205574721), "2008-03-15T09:52:01");
  EXPECT_EQ(IsoDateTime(0), "1970-01-01T00:00:00");
  // Hours are not padded, minutes and seconds are: 3723 = 3600 + 2*60 + 3 gives 1:02:03. Zero
  // takes a plus.
  EXPECT_EQ(SignedClock(32400), "+9:00:00");
  EXPECT_EQ(SignedClock(-12600), "-3:30:00");
  EXPECT_EQ(SignedClock(3723), "+1:02:03");
  EXPECT_EQ(SignedClock(0), "+0:00:00");
}

}  // namespace
}  // namespace viva
