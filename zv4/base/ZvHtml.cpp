/*
 * Replaces the five characters special to HTML in a single pass, so the ampersand of an entity
 * just written is not escaped again.
 */
#include "ZvHtml.h"

std::string ZvHtmlEscape(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (const char c : Text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

QString ZvHtmlEscape(const QString& Text) {
  const QByteArray utf8 = Text.toUtf8();
  // Bytes of multi-byte UTF-8 characters are all above 127, so the bytewise escape leaves them
  // whole.
  return QString::fromStdString(ZvHtmlEscape(std::string_view(utf8.constData(), size_t(utf8.size()))));
}

QString ZvTextTip(const QString& Text) {
  if (Text.isEmpty()) return Text;
  return "<p style='white-space:pre-wrap'>" + ZvHtmlEscape(Text) + "</p>";
}
