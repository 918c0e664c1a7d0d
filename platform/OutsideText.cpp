#include "OutsideText.h"

#include <algorithm>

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
  return QString::fromStdString(ZvHtmlEscape(std::string_view(utf8.constData(), size_t(utf8.size()))));
}

namespace {
// The sign that shows C in place of itself; C itself when it is shown as it is.
QChar Shown(QChar C) {
  const char16_t u = C.unicode();
  if (u == '\t' || u == '\n') return C;
  if (u < 0x20) return QChar(char16_t(0x2400 + u));
  if (u == 0x7F) return QChar(char16_t(0x2421));
  if (u >= 0x80 && u < 0xA0) return QChar(QChar::ReplacementCharacter);
  if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069)) return QChar(QChar::ReplacementCharacter);
  return C;
}
}  // namespace

QString ZvShownText(const QString& Text) {
  QString out = Text;
  for (QChar& c : out) c = Shown(c);
  return out;
}

QString ZvCutLongLines(const QString& Text, int Max) {
  if (Text.size() <= Max) return Text;
  QString out;
  out.reserve(std::min(Text.size(), 2 * Max));
  int start = 0;
  while (start <= Text.size()) {
    int end = Text.indexOf('\n', start);
    const bool last = end < 0;
    if (last) end = Text.size();
    const int length = end - start;
    if (length > Max) {
      out += Text.midRef(start, Max);
      out += ZvCutMark(length - Max);
    } else {
      out += Text.midRef(start, length);
    }
    if (last) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}
