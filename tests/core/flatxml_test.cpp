#include "ambrel/flatxml.h"

#include <gtest/gtest.h>

namespace {

TEST(FlatXml, ReadsChildrenInOrderWithEntities) {
  const auto doc = ambrel::ParseFlatXml(
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- settings -->\n"
      "<UserConfig version=\"1\">\n  <Language>EN</Language>\n"
      "  <Name>A &amp; B &lt;&#x3A9;&#233;&gt;</Name>\n  <Empty></Empty>\n</UserConfig>\n");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root, "UserConfig");
  ASSERT_EQ(doc->items.size(), 3u);
  EXPECT_EQ(doc->Get("Language"), "EN");
  EXPECT_EQ(doc->Get("Name"), "A & B <\xCE\xA9\xC3\xA9>");
  EXPECT_EQ(doc->Get("Empty"), "");
  EXPECT_FALSE(doc->Get("Missing"));
}

TEST(FlatXml, RoundTripsThroughWriter) {
  ambrel::FlatXml doc;
  doc.root = "Key";
  doc.Set("K_STATUS", "1");
  doc.Set("Text", "<a href=\"x\">&'</a>");
  doc.Set("K_STATUS", "2");
  const auto back = ambrel::ParseFlatXml(ambrel::WriteFlatXml(doc));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->items, doc.items);
  EXPECT_EQ(back->Get("K_STATUS"), "2");
}

TEST(FlatXml, RejectsMalformedDocuments) {
  const char* bad[] = {
      "",
      "plain text",
      "<A>",
      "<A></B>",
      "<A><B>x</B>",
      "<A><B>x</C></A>",
      "<A><B><C>x</C></B></A>",  // nesting deeper than one level
      "<A><B>x</B></A><A></A>",  // two roots
      "<A>text<B>x</B></A>",     // text outside a child
      "<A><B>&unknown;</B></A>",
      "<A><B>&#0;</B></A>",
      "<A><B>&#xD800;</B></A>",
      "<A><B>&#99999999;</B></A>",
      "<A><B>& x</B></A>",
      "<A b=\"1></A>",
      "<!-- never closed <A></A>",
      "<?xml <A></A>",
      "<A><B>x</B></A> trailing",
      "<A><B>1</B><B>1</B></A>",  // a name twice, even with the same value
      "<A><B>1</B><C>2</C><B>3</B></A>",
  };
  for (const char* text : bad) EXPECT_FALSE(ambrel::ParseFlatXml(text)) << text;
}

// Every length of UTF-8 at both of its ends, and the code points around it
// that are not characters at all.
TEST(FlatXml, CharacterReferencesAcrossEveryUtf8Length) {
  const struct {
    const char* reference;
    const char* utf8;
  } good[] = {
      {"&#x7F;", "\x7F"},
      {"&#x80;", "\xC2\x80"},
      {"&#x7ff;", "\xDF\xBF"},
      {"&#x800;", "\xE0\xA0\x80"},
      {"&#xD7FF;", "\xED\x9F\xBF"},  // around the surrogates
      {"&#xE000;", "\xEE\x80\x80"},
      {"&#xFFFF;", "\xEF\xBF\xBF"},
      {"&#x10000;", "\xF0\x90\x80\x80"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"&#127;", "\x7F"},  // the same boundaries in decimal
      {"&#128;", "\xC2\x80"},
      {"&#2047;", "\xDF\xBF"},
      {"&#2048;", "\xE0\xA0\x80"},
      {"&#65535;", "\xEF\xBF\xBF"},
      {"&#65536;", "\xF0\x90\x80\x80"},
      {"&#1114111;", "\xF4\x8F\xBF\xBF"},
      {"&#x1;&#x9;", "\x01\t"},
      {"&#xaBcDe;", "\xF2\xAB\xB3\x9E"},  // hex digits of either case
  };
  for (const auto& c : good) {
    const auto doc = ambrel::ParseFlatXml(std::string("<A><B>") + c.reference + "</B></A>");
    ASSERT_TRUE(doc) << c.reference;
    EXPECT_EQ(doc->Get("B"), c.utf8) << c.reference;
  }
  for (const char* bad : {"&#x110000;", "&#1114112;", "&#xFFFFFF;", "&#xD800;", "&#xDBFF;", "&#xDC00;",
                          "&#xDFFF;", "&#55296;", "&#57343;", "&#0;", "&#x0;", "&#x;", "&#;", "&#X41;",
                          "&#x4G;", "&#x4g;", "&#4A;", "&#-65;", "&#x 41;"}) {
    EXPECT_FALSE(ambrel::ParseFlatXml(std::string("<A><B>") + bad + "</B></A>")) << bad;
  }
}

// What may follow the root element, and closing tags that only start like
// their opening tag.
TEST(FlatXml, TheEndOfTheDocumentAndClosingTagsAreReadExactly) {
  const struct {
    const char* text;
    bool accepted;
  } cases[] = {
      {"<A><B>x</B></A><!-- done -->", true},
      {"<A><B>x</B></A>\n<?pi done?>\n", true},
      {"<A><B>x</B></A><!-- never closed", false},
      {"<A><B>x</B></A><?pi never closed", false},
      {"<A><B>x</B></A><!-- closed --><!-- never closed", false},
      {"<A><B>x</B></A><!-- never closed ->", false},
      {"<A><B>x</B></A><?pi never closed ?", false},
      {"<A><B>x</B></A><!-->", false},  // the "--" that opens a comment does not close it
      {"<A><B>x</B></A><?>", false},
      {"<A><B>x</B><!-- never closed", false},
      {"<A><BC>x</B></A>", false},  // the closing name is a prefix of the opening one
      {"<A><B>x</BC></A>", false},  // and the other way round
      {"<AB><B>x</B></A>", false},
      {"<A><B>x</B></AB>", false},
      {"<A><B>x</B ></A >", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ambrel::ParseFlatXml(c.text).has_value(), c.accepted) << c.text;
}

// Lower-case hex digits are hex digits only after "x"; a decimal reference
// holds none.
TEST(FlatXml, LowerCaseHexDigitsOnlyInHexReferences) {
  const struct {
    const char* reference;
    const char* utf8;  // nullptr: refused
  } cases[] = {
      {"&#x61;", "a"},
      {"&#xa;", "\n"},
      {"&#xf;", "\x0F"},
      {"&#xab;", "\xC2\xAB"},
      {"&#xfeff;", "\xEF\xBB\xBF"},
      {"&#x10fffe;", "\xF4\x8F\xBF\xBE"},
      {"&#1a;", nullptr},
      {"&#9f;", nullptr},
      {"&#a;", nullptr},
      {"&#xg;", nullptr},
      {"&#x`;", nullptr},  // the characters either side of a-f
      {"&#x@;", nullptr},
      {"&#xG;", nullptr},
  };
  for (const auto& c : cases) {
    const auto doc = ambrel::ParseFlatXml(std::string("<A><B>") + c.reference + "</B></A>");
    if (!c.utf8) {
      EXPECT_FALSE(doc) << c.reference;
      continue;
    }
    ASSERT_TRUE(doc) << c.reference;
    EXPECT_EQ(doc->Get("B"), c.utf8) << c.reference;
  }
}

TEST(FlatXml, SetReplacesInPlaceAndNeverRepeatsAName) {
  ambrel::FlatXml doc{"A", {{"B", "1"}, {"C", "2"}, {"B", "3"}, {"D", "4"}, {"B", "5"}}};
  doc.Set("B", "x");
  EXPECT_EQ(doc.items, (decltype(doc.items){{"B", "x"}, {"C", "2"}, {"D", "4"}}));
  doc.Set("D", "y");
  doc.Set("E", "z");
  EXPECT_EQ(doc.items, (decltype(doc.items){{"B", "x"}, {"C", "2"}, {"D", "y"}, {"E", "z"}}));
  const auto back = ambrel::ParseFlatXml(ambrel::WriteFlatXml(doc));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->items, doc.items);
}

}  // namespace
