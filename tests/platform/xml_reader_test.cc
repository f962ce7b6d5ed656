// The XML reader tells the same events on every system (expat here, XmlLite on Windows): the
// readers of GPX, KML and XMP rely on that.
#include "platform/xml_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace viva {
namespace {

// Writes every event as text: "<uri|local a=v>", "text", "</local>".
class Recorder : public XmlHandler {
 public:
  std::string trace;
  int stop_at_start = -1;  // returns false at this start (counted from 0)
  bool throw_at_text = false;

  bool OnStart(const XmlName& name, const std::vector<XmlAttribute>& attributes) override {
    trace += "<";
    if (!name.uri.empty()) trace += std::string(name.uri) + "|";
    trace += std::string(name.local);
    for (const XmlAttribute& attribute : attributes) {
      trace += " ";
      if (!attribute.name.uri.empty()) trace += std::string(attribute.name.uri) + "|";
      trace += std::string(attribute.name.local) + "=" + std::string(attribute.value);
    }
    trace += ">";
    return starts_++ != stop_at_start;
  }
  bool OnEnd(const XmlName& name) override {
    trace += "</" + std::string(name.local) + ">";
    return true;
  }
  bool OnText(std::string_view text) override {
    if (throw_at_text) throw std::runtime_error("from the handler");
    trace += std::string(text);
    return true;
  }

 private:
  int starts_ = 0;
};

// A source handing out `text` in pieces of at most `piece` bytes.
XmlSource Pieces(const std::string& text, size_t piece) {
  auto at = std::make_shared<size_t>(0);
  return [text, piece, at](char* buffer, size_t capacity) {
    const size_t n = std::min({capacity, piece, text.size() - *at});
    std::copy_n(text.data() + *at, n, buffer);
    *at += n;
    return n;
  };
}

TEST(ReadXml, TellsElementsAttributesAndTextInTheirOrder) {
  const struct {
    const char* name;
    std::string xml;
    XmlNames names;
    std::string trace;
  } cases[] = {
      {"local names, prefix dropped, declarations not attributes",
       "<?xml version=\"1.0\"?>\n<kml xmlns=\"k\" xmlns:gx=\"g\"><gx:Track a=\"1\"><when>t</when></gx:Track></kml>",
       XmlNames::kLocalOnly, "<kml><Track a=1><when>t</when></Track></kml>"},
      {"namespaces resolved", "<r xmlns:e=\"urn:e\"><e:d e:x=\"1\" y=\"2\">v</e:d></r>", XmlNames::kNamespaces,
       "<r><urn:e|d urn:e|x=1 y=2>v</d></r>"},
      {"an empty element ends at once", "<a><b x=\"1\"/><c></c></a>", XmlNames::kLocalOnly,
       "<a><b x=1></b><c></c></a>"},
      {"entities, character references and CDATA", "<a v=\"&lt;&amp;&#x41;\">1 &gt; 0<![CDATA[<x>]]></a>",
       XmlNames::kLocalOnly, "<a v=<&A>1 > 0<x></a>"},
      {"UTF-8 with a byte order mark", "\xEF\xBB\xBF<a>\xE6\x97\x85 Caf\xC3\xA9</a>", XmlNames::kLocalOnly,
       "<a>\xE6\x97\x85 Caf\xC3\xA9</a>"},
      {"Latin-1 as declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>Caf\xE9</a>", XmlNames::kLocalOnly,
       "<a>Caf\xC3\xA9</a>"},
      // Japanese GPS software and older Windows programs write their own code pages.
      {"Shift_JIS as declared, with a two-byte character whose second byte is '\\'",
       "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><trk n=\"\x93\x8C\x8B\x9E\">\x95\\\x8E\x6D</trk>",
       XmlNames::kLocalOnly, "<trk n=\xE6\x9D\xB1\xE4\xBA\xAC>\xE8\xA1\xA8\xE5\xA3\xAB</trk>"},
      {"windows-1252 as declared", "<?xml version='1.0' encoding='windows-1252'?><a>\x80 5 Caf\xE9</a>",
       XmlNames::kLocalOnly, "<a>\xE2\x82\xAC 5 Caf\xC3\xA9</a>"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    for (size_t piece : {size_t{1}, size_t{7}, size_t{1} << 20}) {
      SCOPED_TRACE(piece);
      Recorder recorder;
      const XmlReadResult result = ReadXml(Pieces(row.xml, piece), recorder, row.names);
      EXPECT_EQ(result.status, XmlReadResult::Status::kRead) << result.fault;
      EXPECT_EQ(recorder.trace, row.trace);
    }
  }
}

TEST(ReadXml, MalformedDocumentsSayWhereAndWhetherTheyEndEarly) {
  const struct {
    const char* name;
    std::string xml;
    uint64_t line;
    std::optional<bool> at_end;  // empty: either (readers differ on text without an element)
  } cases[] = {
      {"mismatched end tag", "<a>\n<b>\n</a>", 3, false},
      {"bad attribute", "<a>\n<b x=1/></a>", 2, false},
      {"cut off", "<a>\n<b>\n", 0, true},
      {"cut off after text", "<a>\n<b>t</b><c>text", 0, true},
      {"cut off in a tag", "<a>\n<b x=\"1", 0, std::nullopt},
      {"empty", "", 0, true},
      {"not XML", "time,lat,lon\n", 1, std::nullopt},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    Recorder recorder;
    const XmlReadResult result = ReadXml(Pieces(row.xml, 4096), recorder, XmlNames::kLocalOnly);
    EXPECT_EQ(result.status, XmlReadResult::Status::kMalformed);
    EXPECT_FALSE(result.fault.empty());
    if (row.at_end) {
      EXPECT_EQ(result.at_end, *row.at_end);
    }
    if (row.line != 0) {
      EXPECT_EQ(result.line, row.line);
    }
  }
}

TEST(ReadXml, AHandlerStopsTheReadingAtItsLine) {
  Recorder recorder;
  recorder.stop_at_start = 2;
  const XmlReadResult result =
      ReadXml(Pieces("<a>\n<b/>\n<c>never told</c>\n<d/></a>", 3), recorder, XmlNames::kLocalOnly);
  EXPECT_EQ(result.status, XmlReadResult::Status::kStopped);
  EXPECT_EQ(result.line, 3u);
  EXPECT_EQ(recorder.trace, "<a>\n<b></b>\n<c>");
}

TEST(ReadXml, ExceptionsOfTheSourceAndTheHandlerComeThrough) {
  Recorder recorder;
  int calls = 0;
  const XmlSource failing = [&](char* buffer, size_t capacity) -> size_t {
    if (calls++ > 0) throw std::runtime_error("disk gone");
    const std::string head = "<a><b>";
    const size_t n = std::min(capacity, head.size());
    std::copy_n(head.data(), n, buffer);
    return n;
  };
  EXPECT_THROW(ReadXml(failing, recorder, XmlNames::kLocalOnly), std::runtime_error);

  Recorder thrower;
  thrower.throw_at_text = true;
  EXPECT_THROW(ReadXml(Pieces("<a>text</a>", 64), thrower, XmlNames::kLocalOnly), std::runtime_error);
}

TEST(ReadXml, NothingOutsideTheDocumentIsFetched) {
  // An external entity names a file that exists; its text must never appear.
  Recorder recorder;
  const std::string xml =
      "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><a>[&e;]</a>";
  const XmlReadResult result = ReadXml(Pieces(xml, 64), recorder, XmlNames::kLocalOnly);
  if (result.status == XmlReadResult::Status::kRead) {
    EXPECT_EQ(recorder.trace, "<a>[]</a>");
  } else {
    EXPECT_EQ(result.status, XmlReadResult::Status::kMalformed);
  }
}

}  // namespace
}  // namespace viva
