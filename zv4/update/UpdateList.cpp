#include "UpdateList.h"

#include <QDomDocument>
#include <QDomElement>
#include <QXmlStreamReader>

#include "ZvMain.h"

QString UpdateListFileName(bool InHouse) { return InHouse ? "Zv4Qel.xml" : "Zv4Updates.xml"; }

bool ReadVersionValue(const QString& Text, uint32_t* Value, QString* Why) {
  // As "%u.%u.%u" reads: leading blanks skipped, digits taken, the scan ends at the first
  // part that is not a number or at a missing point. A part's digits are counted up to one
  // past its largest value only, so no text is long enough to wrap it.
  static constexpr uint32_t kMost[3] = {kMaxMajorVersion, kMaxMinorVersion, kMaxBuildVersion};
  static constexpr const char* kName[3] = {"major", "minor", "build"};
  const QByteArray s = Text.toLatin1();
  uint32_t parts[3] = {0, 0, 0};
  int i = 0;
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      if (i >= s.size() || s[i] != '.') break;
      ++i;
    }
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size() || s[i] < '0' || s[i] > '9') break;
    const int first = i;
    uint64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
      if (v <= kMost[part]) v = v * 10 + uint64_t(s[i] - '0');
    if (v > kMost[part]) {
      *Value = 0;
      if (Why)
        *Why = QString("Version \"%1\" refused: its %2 %3 is above %4.")
                   .arg(Text, kName[part], QString::fromLatin1(s.mid(first, i - first)))
                   .arg(kMost[part]);
      return false;
    }
    parts[part] = uint32_t(v);
  }
  *Value = parts[0] * 100000u + parts[1] * 1000u + parts[2];
  return true;
}

uint32_t VersionValue(const QString& Text) {
  uint32_t value = 0;
  return ReadVersionValue(Text, &value) ? value : 0;
}

uint32_t OwnVersionValue() { return VersionValue(QString::fromLatin1(kZvVersion)); }

QString NormalizeEntryText(const QString& Text) {
  QString t = Text.trimmed();
  t.replace("\r\n", " ");
  t.remove("  ");
  return t;
}

namespace {
QString AllText(const QDomElement& Element) {
  QString text;
  for (QDomNode n = Element.firstChild(); !n.isNull(); n = n.nextSibling()) {
    if (n.isText() || n.isCDATASection())
      text += n.toCharacterData().data();
    else if (n.isElement())
      text += AllText(n.toElement());
  }
  return text;
}
}  // namespace

namespace {
// Reads the list once with the streaming reader, which keeps no stack of its own, before
// the DOM reader (which descends by recursion) sees it: too large, too deeply nested or
// with a document type declaration (whose entities could multiply the text), it is
// refused. Empty when the list may be parsed.
QString RefusalOf(const QByteArray& Xml) {
  if (Xml.size() > kMaxUpdateListSize)
    return QString("The update list is larger than %1 bytes.").arg(kMaxUpdateListSize);
  QXmlStreamReader reader(Xml);
  int depth = 0;
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartElement:
        if (++depth > kMaxUpdateListDepth)
          return QString::asprintf("XML parse error at line %lld:%lld: ", reader.lineNumber(), reader.columnNumber()) +
                 QString("elements nested deeper than %1 levels").arg(kMaxUpdateListDepth);
        break;
      case QXmlStreamReader::EndElement:
        --depth;
        break;
      case QXmlStreamReader::DTD:
        return QString::asprintf("XML parse error at line %lld:%lld: ", reader.lineNumber(), reader.columnNumber()) +
               "a document type declaration is not accepted";
      default:
        break;
    }
  }
  if (reader.hasError())
    return QString::asprintf("XML parse error at line %lld:%lld: ", reader.lineNumber(), reader.columnNumber()) +
           reader.errorString();
  return {};
}
}  // namespace

UpdateList ParseUpdateList(const QByteArray& Xml) {
  UpdateList list;
  list.Error = RefusalOf(Xml);
  if (!list.Error.isEmpty()) return list;
  QDomDocument doc;
  QString message;
  int line = 0, column = 0;
  // Line ends are kept as they are; the entry texts join CR LF pairs themselves. The window
  // reads the list in text mode, which has dropped every CR byte already, so there only a
  // CR LF written as character references (&#13;&#10;) reaches that rule.
  if (!doc.setContent(Xml, &message, &line, &column)) {
    list.Error = QString::asprintf("XML parse error at line %d:%d: ", line, column) + message;
    return list;
  }
  QDomElement root = doc.documentElement();
  if (root.tagName() != "Zv4Updates") {
    list.Error = "Bad root tag: " + root.tagName();
    return list;
  }
  for (QDomElement v = root.firstChildElement("Version"); !v.isNull(); v = v.nextSiblingElement("Version")) {
    UpdateVersion version;
    version.Ver = v.attribute("VER");
    version.Date = v.attribute("DATE");
    version.Status = v.attribute("STATUS");
    version.File = v.attribute("FILE");
    for (QDomElement e = v.firstChildElement("Entry"); !e.isNull(); e = e.nextSiblingElement("Entry"))
      version.Entries.append({e.attribute("TYPE"), NormalizeEntryText(AllText(e))});
    list.Versions.append(version);
  }
  return list;
}

int NewerVersionCount(const QList<UpdateVersion>& Versions, uint32_t Own, QString* Why) {
  int count = 0;
  for (const UpdateVersion& v : Versions) {
    uint32_t value = 0;
    if (!ReadVersionValue(v.Label(), &value, Why) || value <= Own) break;
    ++count;
  }
  return count;
}

bool CheckDue(int Interval, const QDateTime& Last, const QDateTime& Now) {
  qint64 days = 0;
  if (Last.isValid()) {
    qint64 seconds = Last.secsTo(Now);
    if (seconds < 0) return false;
    days = seconds / 86400;
  }
  switch (Interval) {
    case 0: return true;
    case 1: return days >= 1;
    case 2: return days >= 7;
    case 3: return days >= 30;
    default: return false;
  }
}

bool IsPlainFileName(const QString& Name, QString* Why) {
  auto refuse = [&](const char* Reason) {
    if (Why) *Why = QString("Refused file name \"%1\": %2").arg(Name, Reason);
    return false;
  };
  if (Name.isEmpty()) return refuse("it is empty");
  if (Name.contains('/') || Name.contains('\\')) return refuse("it names a folder");
  if (Name.startsWith('.')) return refuse("it begins with a dot");
  for (QChar c : Name)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return refuse("it holds a control character");
  if (Name.toUtf8().size() > 255) return refuse("it is too long");
  return true;
}
