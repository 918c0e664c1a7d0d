// The one escape for outside text in HTML output.
#include <gtest/gtest.h>

#include "ZvHtml.h"

TEST(ZvHtmlEscape, MarkupCharactersBecomeReferencesAndTheRestStays) {
  const struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"", ""},
      {"main+0x16", "main+0x16"},
      {"<a href=\"http://x\">x</a>", "&lt;a href=&quot;http://x&quot;&gt;x&lt;/a&gt;"},
      {"a&b", "a&amp;b"},
      {"it's", "it&#39;s"},
      {"&lt;", "&amp;lt;"},                          // a reference in the text stays text
      {"\" onmouseover=\"x", "&quot; onmouseover=&quot;x"},  // cannot leave an attribute
      {"g_\xc3\xa9t\xc3\xa9", "g_\xc3\xa9t\xc3\xa9"},       // UTF-8 as it is
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZvHtmlEscape(c.In), c.Out) << c.In;
    EXPECT_EQ(ZvHtmlEscape(std::string(c.In)), c.Out) << c.In;
    EXPECT_EQ(ZvHtmlEscape(QString::fromUtf8(c.In)), QString::fromUtf8(c.Out)) << c.In;
  }
}
