/*
 * Checks parsing, querying, editing and serializing of XMP packets at the level of single bytes. A
 * test parses bytes into a packet, calls Set or Remove on it, and compares the result of Serialize
 * with a complete expected string, so a stray change elsewhere in the packet fails too. Refusals
 * are checked through the returned false, the reason text and, for edits, Changed(). The tables
 * share the helpers that build a packet around some RDF content and apply a list of edits. Padding
 * is covered separately, because it alone depends on the size-keeping argument of Serialize.
 */
#include "xmp/xmp_packet.h"

#include <gtest/gtest.h>

#include <string>

namespace viva {
namespace {

// Namespace, usual prefix and local name. Properties are found by namespace and local name; the
// prefix matters when a declaration has to be added, and in messages.
constexpr XmpName kLatitude{kExifNamespace, "exif", "GPSLatitude"};
constexpr XmpName kCity{kPhotoshopNamespace, "photoshop", "City"};

// A packet around the given rdf:RDF content, rdf declared on x:xmpmeta.
std::string Packet(const std::string& rdf_content) {
  // The content goes in verbatim, without escaping, so a row can pass broken markup on purpose.
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:RDF>" +
         rdf_content + "</rdf:RDF></x:xmpmeta>";
}

// Records a failed parse and returns a new sidecar packet, so the caller can go on without testing
// for an empty optional.
XmpPacket MustParse(const std::string& bytes) {
  std::string why;
  std::optional<XmpPacket> packet = XmpPacket::Parse(bytes, why);
  EXPECT_TRUE(packet) << why;
  if (!packet) return XmpPacket::NewSidecar();
  return *packet;
}

// Sets the properties and returns the serialized packet; fails the test when it cannot.
std::string Edited(const std::string& bytes,
                   std::initializer_list<std::pair<XmpName, std::string>> sets,
                   bool keep_size = false) {
  // The edits are collected on one packet in the order given and serialized once, so a test with
  // two edits also checks that they do not disturb each other's places.
  XmpPacket packet = MustParse(bytes);
  std::string why;
  for (const auto& [name, value] : sets) EXPECT_TRUE(packet.Set(name, value, why)) << why;
  std::optional<std::string> result = packet.Serialize(keep_size, why);
  EXPECT_TRUE(result) << why;
  // An empty string after a failure cannot match an expected packet, so the caller's comparison
  // fails as well.
  return result.value_or("");
}

TEST(XmpPacketTest, RefusesWhatItCannotReadWithTheReason) {
  // Each reason is a fragment of the expected message. The UTF-16 row gives its length of 6
  // because the zero bytes would otherwise end the string early. In the UTF-8 row, C3 opens a
  // two-byte sequence that 28 cannot continue. The row without RDF has a foreign root element; an
  // x:xmpmeta without rdf:RDF is accepted, as the test for adding properties shows. The 600 spaces
  // make sure that the encoding is found however far into the declaration it stands.
  const struct {
    const char* name;
    std::string bytes;
    std::string reason;
  } rows[] = {
      {"unclosed element", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF", "not well-formed"},
      {"mismatched tags", Packet("<rdf:Description></rdf:RDF>"), "not well-formed"},
      {"undeclared prefix", Packet("<rdf:Description q:a=\"1\"/>"), "not well-formed"},
      {"not UTF-8", Packet("<rdf:Description><q>\xC3\x28</q></rdf:Description>"), "UTF-8"},
      {"UTF-16", std::string("\xFF\xFE<\0x\0", 6), "UTF-16"},
      {"document type", "<!DOCTYPE x [<!ENTITY e \"v\">]>" + Packet(""), "document type"},
      {"no RDF", "<a xmlns=\"urn:a\"><b/></a>", "no rdf:RDF"},
      {"two RDF",
       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" "
       "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
       "<rdf:RDF/><rdf:RDF/></x:xmpmeta>",
       "more than one rdf:RDF"},
      {"empty", "", "not well-formed"},
      {"another encoding declared", "<?xml version=\"1.0\" encoding=\"EUC-JP\"?>" + Packet(""),
       "declares the encoding EUC-JP"},
      {"another encoding declared far into the declaration",
       "<?xml version=\"1.0\"" + std::string(600, ' ') + "encoding=\"ISO-8859-1\"?>" + Packet(""),
       "declares the encoding ISO-8859-1"},
      {"a control character, even in a processing instruction",
       "<?xpacket begin=\"\x1A\"?>" + Packet(""), "control character"},
      {"trailing junk", Packet("") + "<junk/>", "not well-formed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Fresh for each row, so that a reason left by the row before cannot satisfy the check.
    std::string why;
    EXPECT_FALSE(XmpPacket::Parse(row.bytes, why));
    EXPECT_NE(why.find(row.reason), std::string::npos) << why;
  }
}

TEST(XmpPacketTest, ReplacesAValueWhereItStandsAndKeepsEveryOtherByte) {
  // What has to survive is the way the value was written: the kind of quotes, the prefix the file
  // chose, the spacing around it. An empty element is opened into a start and an end tag to make
  // room for the text. A comment or CDATA section inside the element counts as part of the old
  // value and is replaced with it.
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } rows[] = {
      {"attribute in double quotes",
       Packet("\n <rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
              "   exif:GPSLatitude=\"1,2.5N\"   exif:Other='x'/>"),
       Packet("\n <rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
              "   exif:GPSLatitude=\"35,40.5N\"   exif:Other='x'/>")},
      {"attribute in single quotes, another prefix",
       Packet("<rdf:Description xmlns:e='http://ns.adobe.com/exif/1.0/' e:GPSLatitude='0,0N'/>"),
       Packet(
           "<rdf:Description xmlns:e='http://ns.adobe.com/exif/1.0/' e:GPSLatitude='35,40.5N'/>")},
      {"element",
       Packet("<rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">\n"
              "  <exif:GPSLatitude>1,2.5N</exif:GPSLatitude>\n  "
              "<exif:X>y</exif:X>\n</rdf:Description>"),
       Packet("<rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">\n"
              "  <exif:GPSLatitude>35,40.5N</exif:GPSLatitude>\n  "
              "<exif:X>y</exif:X>\n</rdf:Description>")},
      {"empty element",
       Packet("<rdf:Description "
              "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"><exif:GPSLatitude/></rdf:Description>"),
       Packet("<rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">"
              "<exif:GPSLatitude>35,40.5N</exif:GPSLatitude></rdf:Description>")},
      {"element with a comment and CDATA inside",
       Packet("<rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">"
              "<exif:GPSLatitude><!-- c --><![CDATA[1,2N]]></exif:GPSLatitude></rdf:Description>"),
       Packet("<rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">"
              "<exif:GPSLatitude>35,40.5N</exif:GPSLatitude></rdf:Description>")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The whole packet is compared, not just the value, since the promise covers the bytes around
    // it.
    EXPECT_EQ(Edited(row.before, {{kLatitude, "35,40.5N"}}), row.after);
  }
}

// Takes the property out where it stands, with the white space in front of it; every other byte
// stays, and the padding takes up what the packet lost where it is asked to keep its size.
TEST(XmpPacketTest, RemovesAPropertyWhereItStandsAndKeepsEveryOtherByte) {
  // The white space in front goes and the white space behind stays. In the first row the line end
  // and three spaces before exif:GPSLatitude disappear, while those before exif:Other remain, so
  // no blank line is left. The namespace declaration stays even when nothing uses it any more.
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } rows[] = {
      {"attribute between others, on a line of its own",
       Packet("<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
              "   exif:GPSLatitude=\"1,2.5N\"\n   exif:Other='x'/>"),
       Packet("<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
              "   exif:Other='x'/>")},
      {"the last attribute, in single quotes",
       Packet("<rdf:Description xmlns:e='http://ns.adobe.com/exif/1.0/' e:GPSLatitude='0,0N'/>"),
       Packet("<rdf:Description xmlns:e='http://ns.adobe.com/exif/1.0/'/>")},
      {"element",
       Packet("<rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">\n"
              "  <exif:GPSLatitude>1,2.5N</exif:GPSLatitude>\n  "
              "<exif:X>y</exif:X>\n</rdf:Description>"),
       Packet("<rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">\n  "
              "<exif:X>y</exif:X>\n</rdf:Description>")},
      {"empty element",
       Packet("<rdf:Description "
              "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"><exif:GPSLatitude/></rdf:Description>"),
       Packet("<rdf:Description "
              "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"></rdf:Description>")},
      {"none to remove",
       Packet("<rdf:Description rdf:about=\"\" photoshop:City=\"Oslo\" "
              "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"/>"),
       Packet("<rdf:Description rdf:about=\"\" photoshop:City=\"Oslo\" "
              "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"/>")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    XmpPacket packet = MustParse(row.before);
    std::string why;
    // Removing a property that is not there succeeds and leaves the packet as it was, as the last
    // row shows.
    EXPECT_TRUE(packet.Remove(kLatitude, why)) << why;
    const std::optional<std::string> result = packet.Serialize(false, why);
    ASSERT_TRUE(result) << why;
    EXPECT_EQ(*result, row.after);
  }

  // The padding grows by what the packet lost; a Set after a Remove wins, and the other way round.
  const std::string head = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
  // The leading space belongs to the property here because Remove takes it out too. That makes 28
  // bytes, so the padding has to grow from 20 spaces to 48 for the packet to keep its size.
  const std::string property = " exif:GPSLatitude=\"35,40.5N\"";
  const std::string padded =
      head +
      Packet("<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"" +
             property + "/>") +
      "\n" + std::string(20, ' ') + "\n<?xpacket end=\"w\"?>";
  XmpPacket packet = MustParse(padded);
  std::string why;
  ASSERT_TRUE(packet.Remove(kLatitude, why)) << why;
  const std::optional<std::string> kept = packet.Serialize(true, why);
  ASSERT_TRUE(kept) << why;
  EXPECT_EQ(kept->size(), padded.size());
  EXPECT_EQ(kept->find("GPSLatitude"), std::string::npos);
  // The same packet is edited and serialized again: Serialize does not use up the edits, and the
  // latest edit of a property decides.
  ASSERT_TRUE(packet.Set(kLatitude, "1,0N", why)) << why;
  EXPECT_NE(packet.Serialize(true, why).value_or("").find("exif:GPSLatitude=\"1,0N\""),
            std::string::npos);
  ASSERT_TRUE(packet.Remove(kLatitude, why)) << why;
  EXPECT_EQ(packet.Serialize(true, why).value_or("").find("GPSLatitude"), std::string::npos);
}

// What Set() would refuse to replace, Remove() refuses to take out, and nothing changes.
TEST(XmpPacketTest, RefusesToRemoveWhatItWouldNotReplace) {
  // With two Descriptions holding the property there is no telling which one is meant, and an
  // array is more than a single text value.
  const struct {
    const char* name;
    std::string packet;
  } rows[] = {
      {"twice",
       Packet(
           "<rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
           "exif:GPSLatitude=\"1N\"/><rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
           "exif:GPSLatitude=\"2N\"/>")},
      {"not simple",
       Packet("<rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">"
              "<exif:GPSLatitude><rdf:Seq><rdf:li>1N</rdf:li></rdf:Seq></exif:GPSLatitude>"
              "</rdf:Description>")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    XmpPacket packet = MustParse(row.packet);
    std::string why;
    EXPECT_FALSE(packet.Remove(kLatitude, why));
    EXPECT_NE(why.find("exif:GPSLatitude"), std::string::npos) << why;
    // A refusal must not leave half an edit behind that a later Serialize would write out.
    EXPECT_FALSE(packet.Changed());
  }
}

TEST(XmpPacketTest, AddsAPropertyToTheDescriptionOfItsNamespace) {
  // The property is added as the last attribute of a Description with rdf:about. One that already
  // has the namespace is preferred to an earlier one without it. A declaration in scope is reused,
  // even from an ancestor of rdf:RDF; otherwise one is added with the property. If the usual
  // prefix is bound to another namespace, a digit is appended, so exif becomes exif1. White space
  // follows the attributes already there: where they stand on lines of their own, the new one gets
  // a line with the same indent.
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } rows[] = {
      {"prefix declared on rdf:RDF's parent",
       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">"
       "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
       "rdf:about=\"\"/>"
       "</rdf:RDF></x:xmpmeta>",
       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">"
       "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
       "<rdf:Description rdf:about=\"\" exif:GPSLatitude=\"35,40.5N\"/></rdf:RDF></x:xmpmeta>"},
      {"namespace undeclared: declared with the property",
       Packet("<rdf:Description rdf:about=\"\" a=\"1\">\n</rdf:Description>"),
       Packet("<rdf:Description rdf:about=\"\" a=\"1\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
              " exif:GPSLatitude=\"35,40.5N\">\n</rdf:Description>")},
      {"the usual prefix taken by another namespace",
       Packet("<rdf:Description rdf:about=\"\" xmlns:exif=\"urn:other\" exif:GPSLatitude=\"x\"/>"),
       Packet("<rdf:Description rdf:about=\"\" xmlns:exif=\"urn:other\" exif:GPSLatitude=\"x\""
              " xmlns:exif1=\"http://ns.adobe.com/exif/1.0/\" exif1:GPSLatitude=\"35,40.5N\"/>")},
      {"several Descriptions: the one of the namespace, attributes on lines of their own",
       Packet("<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
              "dc:format=\"x\"/>"
              "<rdf:Description rdf:about=\"\"\n    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
              "    exif:ExifVersion=\"0230\"/>"),
       Packet("<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
              "dc:format=\"x\"/>"
              "<rdf:Description rdf:about=\"\"\n    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
              "    exif:ExifVersion=\"0230\"\n    exif:GPSLatitude=\"35,40.5N\"/>")},
      {"a node without rdf:about passed over",
       Packet("<rdf:Description rdf:nodeID=\"n\"/><rdf:Description rdf:about=\"\"/>"),
       Packet("<rdf:Description rdf:nodeID=\"n\"/><rdf:Description rdf:about=\"\""
              " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:GPSLatitude=\"35,40.5N\"/>")},
      {"no Description: a new one", Packet(""),
       Packet("<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
              " exif:GPSLatitude=\"35,40.5N\"/>")},
      {"no RDF: a new one in x:xmpmeta", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>",
       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
       "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
       "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
       " exif:GPSLatitude=\"35,40.5N\"/></rdf:RDF></x:xmpmeta>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // In the row with the taken prefix, exif:GPSLatitude="x" has to stay, because its namespace is
    // urn:other and it is a different property.
    EXPECT_EQ(Edited(row.before, {{kLatitude, "35,40.5N"}}), row.after);
  }
}

TEST(XmpPacketTest, LeavesNestedPropertiesOfTheSameNameAlone) {
  // A struct field named like the property is not the property.
  const std::string before = Packet(
      "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">"
      "<exif:Flash "
      "rdf:parseType=\"Resource\"><exif:GPSLatitude>9,9N</exif:GPSLatitude></exif:Flash>"
      "</rdf:Description>");
  XmpPacket packet = MustParse(before);
  // Only direct properties of a Description count, so the field inside exif:Flash is not found
  // although its namespace and name are the same.
  EXPECT_FALSE(packet.Has(kExifNamespace, "GPSLatitude"));
  // The new attribute goes on the Description's own start tag, and the nested 9,9N is left
  // untouched.
  EXPECT_EQ(
      Edited(before, {{kLatitude, "1,0N"}}),
      Packet("<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
             " exif:GPSLatitude=\"1,0N\">"
             "<exif:Flash "
             "rdf:parseType=\"Resource\"><exif:GPSLatitude>9,9N</exif:GPSLatitude></exif:Flash>"
             "</rdf:Description>"));
}

TEST(XmpPacketTest, RefusesToReplaceAValueThatIsNotSimple) {
  // Simple means plain text in one place. The element with rdf:resource looks empty but its value
  // is a reference, so writing text into it would produce something else. An attribute on a typed
  // node is refused too, although the same attribute on an rdf:Description could be replaced.
  const struct {
    const char* name;
    std::string bytes;
    std::string reason;
  } rows[] = {
      {"an array",
       Packet("<rdf:Description xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\">"
              "<photoshop:City><rdf:Bag><rdf:li>a</rdf:li></rdf:Bag></photoshop:City></"
              "rdf:Description>"),
       "not simple"},
      {"a resource",
       Packet("<rdf:Description xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\">"
              "<photoshop:City rdf:resource=\"urn:x\"/></rdf:Description>"),
       "not simple"},
      {"twice",
       Packet("<rdf:Description xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" "
              "photoshop:City=\"a\"/>"
              "<rdf:Description xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" "
              "photoshop:City=\"b\"/>"),
       "more than once"},
      {"in a typed node",
       Packet("<photoshop:Thing xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\""
              " photoshop:City=\"a\"/>"),
       "not simple"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    XmpPacket packet = MustParse(row.bytes);
    std::string why;
    EXPECT_FALSE(packet.Set(kCity, "Kyoto", why));
    EXPECT_NE(why.find(row.reason), std::string::npos) << why;
    // The packet has to be as good as untouched after a refusal, so the caller can still make
    // other edits or drop it.
    EXPECT_FALSE(packet.Changed());
  }
}

TEST(XmpPacketTest, EscapesValuesAndReadsThemBack) {
  const std::string before = Packet(
      "<rdf:Description rdf:about=\"\" xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\""
      " photoshop:City='a'><photoshop:State>b</photoshop:State></rdf:Description>");
  // Holds the characters XML treats specially, both kinds of quotes, and two characters of three
  // UTF-8 bytes each.
  const std::string value = "A & B <\"C\"> 'D' \xE4\xBA\xAC\xE9\x83\xBD";
  // One property is an attribute and the other an element further on. Both values grow, so the
  // second edit has to land correctly even though the first shifts the text in front of it.
  const std::string after =
      Edited(before, {{kCity, value}, {{kPhotoshopNamespace, "photoshop", "State"}, value}});
  // Escaping depends on the place. &, < and > are escaped in both, the single quote only inside
  // the attribute that single quotes delimit, and the double quote in neither. The UTF-8 bytes are
  // written as they are, not as character references.
  EXPECT_EQ(
      after,
      Packet(
          "<rdf:Description rdf:about=\"\" xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\""
          " photoshop:City='A &amp; B &lt;\"C\"&gt; &apos;D&apos; \xE4\xBA\xAC\xE9\x83\xBD'>"
          "<photoshop:State>A &amp; B &lt;\"C\"&gt; 'D' \xE4\xBA\xAC\xE9\x83\xBD</photoshop:State>"
          "</rdf:Description>"));
  // Reading back must undo the escaping exactly, whichever form the value was stored in.
  XmpPacket read = MustParse(after);
  EXPECT_EQ(read.Value(kPhotoshopNamespace, "City"), value);
  EXPECT_EQ(read.Value(kPhotoshopNamespace, "State"), value);
}

TEST(XmpPacketTest, ReadsValuesAsTheXmlReaderDecodesThem) {
  // The prefix is p, so the lookups below succeed only by namespace.
  XmpPacket packet =
      MustParse(Packet("<rdf:Description xmlns:p=\"http://ns.adobe.com/photoshop/1.0/\""
                       " p:City=\"a&amp;b&#x41;&#66;\tc\"><p:State>x &lt; y</p:State>"
                       "<p:Country><![CDATA[<z>]]></p:Country></rdf:Description>"));
  // &#x41; is A and &#66; is B. The tab turns into a space because an XML reader normalizes white
  // space in attribute values.
  EXPECT_EQ(packet.Value(kPhotoshopNamespace, "City"), "a&bAB c");
  EXPECT_EQ(packet.Value(kPhotoshopNamespace, "State"), "x < y");
  // Inside CDATA the angle brackets are plain text, so they come back as written.
  EXPECT_EQ(packet.Value(kPhotoshopNamespace, "Country"), "<z>");
  EXPECT_FALSE(packet.Value(kPhotoshopNamespace, "Missing"));
  // Matches Country by the start of its local name; the next check shows that a namespace without
  // properties gives false.
  EXPECT_TRUE(packet.HasAnyBeginning(kPhotoshopNamespace, "Cou"));
  EXPECT_FALSE(packet.HasAnyBeginning(kExifNamespace, "GPS"));
}

TEST(XmpPacketTest, PaddingTakesUpTheChangeWhereItReaches) {
  const std::string head = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n" +
                           Packet("<rdf:Description rdf:about=\"\"/>") + "\n";
  const std::string tail = "<?xpacket end=\"w\"?>";
  // What one Set adds to this packet: a declaration of 43 bytes and a property of 28, 71 in all.
  const std::string added =
      " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:GPSLatitude=\"35,40.5N\"";
  const std::string edited_head =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n" +
      Packet("<rdf:Description rdf:about=\"\"" + added + "/>") + "\n";
  // Enough padding: the packet keeps its size, the padding's last line end stays.
  const std::string padded = head + std::string(200, ' ') + "\n" + tail;
  const std::string kept = Edited(padded, {{kLatitude, "35,40.5N"}}, true);
  // 200 - 71 leaves 129 spaces, and the trailer stands at the same offset as before.
  EXPECT_EQ(kept, edited_head + std::string(200 - added.size(), ' ') + "\n" + tail);
  // Too little: all of it goes, and the packet grows by the rest.
  const std::string short_padded = head + std::string(10, ' ') + "\n" + tail;
  // The padding offers 10 spaces and a line end, 11 bytes, so the packet grows by 71 - 11 = 60.
  // The line end directly after the closing x:xmpmeta tag stays, so the trailer still begins on a
  // line of its own.
  EXPECT_EQ(Edited(short_padded, {{kLatitude, "35,40.5N"}}, true), edited_head + tail);
  // A shorter value gives the bytes back to the padding.
  const std::string valued = head.substr(0, head.find("rdf:about=\"\"") + 12) + added +
                             head.substr(head.find("rdf:about=\"\"") + 12) + std::string(20, ' ') +
                             "\n" + tail;
  // 1,0N is four bytes shorter than 35,40.5N, so the padding has to gain four for the size to stay
  // equal.
  const std::string shorter = Edited(valued, {{kLatitude, "1,0N"}}, true);
  EXPECT_EQ(shorter.size(), valued.size());
  // Equal size alone would also hold if nothing had been edited, so the new value is looked for as
  // well.
  EXPECT_NE(shorter.find("exif:GPSLatitude=\"1,0N\"/>"), std::string::npos);
  // Without keep_size the padding stays as it was.
  EXPECT_EQ(Edited(padded, {{kLatitude, "35,40.5N"}}, false),
            edited_head + std::string(200, ' ') + "\n" + tail);
}

TEST(XmpPacketTest, NewPacketsReadBackWithTheirValues) {
  // The loop variable is a copy, which lets each new packet be edited. Both kinds must accept
  // properties of two namespaces they may not have declared yet.
  for (XmpPacket packet : {XmpPacket::NewSidecar(), XmpPacket::NewEmbedded(2048)}) {
    std::string why;
    ASSERT_TRUE(packet.Set(kLatitude, "35,40.5N", why)) << why;
    ASSERT_TRUE(packet.Set(kCity, "Kyoto", why)) << why;
    // Asking to keep the size must succeed for both kinds of new packet.
    const std::optional<std::string> bytes = packet.Serialize(true, why);
    ASSERT_TRUE(bytes) << why;
    XmpPacket read = MustParse(*bytes);
    EXPECT_EQ(read.Value(kExifNamespace, "GPSLatitude"), "35,40.5N");
    EXPECT_EQ(read.Value(kPhotoshopNamespace, "City"), "Kyoto");
  }
  // The argument is the number of padding bytes and adds exactly that many to the packet, so 2048
  // and 0 differ by 2048 and by nothing else.
  EXPECT_EQ(XmpPacket::NewEmbedded(2048).bytes().size(),
            XmpPacket::NewEmbedded(0).bytes().size() + 2048);
}

}  // namespace
}  // namespace viva
