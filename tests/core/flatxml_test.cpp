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
      "<A><B><C>x</C></B></A>",        // nesting deeper than one level
      "<A><B>x</B></A><A></A>",        // two roots
      "<A>text<B>x</B></A>",           // text outside a child
      "<A><B>&unknown;</B></A>",
      "<A><B>&#0;</B></A>",
      "<A><B>&#xD800;</B></A>",
      "<A><B>&#99999999;</B></A>",
      "<A><B>& x</B></A>",
      "<A b=\"1></A>",
      "<!-- never closed <A></A>",
      "<?xml <A></A>",
      "<A><B>x</B></A> trailing",
  };
  for (const char* text : bad) EXPECT_FALSE(ambrel::ParseFlatXml(text)) << text;
}

}  // namespace
