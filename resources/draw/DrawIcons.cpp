// DrawIcons <resource file> <output folder>: draws every picture that the resource file
// names into <output folder>/img and copies the resource file beside it. A name in the
// resource file without a drawing, or a drawing the resource file leaves out, fails.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <cstdio>
#include <set>

#include "IconArt.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: DrawIcons <resource file> <output folder>\n");
    return 2;
  }
  // Qt picks its platform plug-in while the application object is built, so this must come first;
  // with "offscreen" the tool can draw without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QFile qrc(QString::fromLocal8Bit(argv[1]));
  if (!qrc.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "DrawIcons: cannot read %s\n", argv[1]);
    return 1;
  }
  const QByteArray listing = qrc.readAll();
  std::set<QString> listed;
  // Matches entries whose one attribute is the alias and whose path starts with img/; an entry
  // written otherwise is passed over and not checked.
  QRegularExpression entry("<file alias=\"([^\"]+)\">img/([^<]+)</file>");
  for (auto m = entry.globalMatch(QString::fromUtf8(listing)); m.hasNext();) {
    auto hit = m.next();
    if (hit.captured(1) != hit.captured(2)) {
      std::fprintf(stderr, "DrawIcons: alias %s differs from its file\n", qPrintable(hit.captured(1)));
      return 1;
    }
    listed.insert(hit.captured(1));
  }
  QDir out(QString::fromLocal8Bit(argv[2]));
  out.mkpath("img");
  int failures = 0;
  for (const IconArt& art : AllIconArt()) {
    QString name = QString::fromLatin1(art.File);
    // Erasing both checks the name and ticks it off: what is left after the loop has no drawing,
    // and a second drawing of the same name would fail here.
    if (!listed.erase(name)) {
      std::fprintf(stderr, "DrawIcons: %s is drawn but not in the resource file\n", art.File);
      ++failures;
      continue;
    }
    QFile file(out.filePath("img/" + name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      std::fprintf(stderr, "DrawIcons: cannot write %s\n", qPrintable(file.fileName()));
      return 1;
    }
    // An .ico file packs one image per size, while a PNG gets the first size alone.
    if (name.endsWith(".ico")) {
      std::vector<QImage> images;
      for (int size : art.Sizes) images.push_back(RenderIconArt(art, size));
      file.write(EncodeIcoFile(images));
    } else if (!RenderIconArt(art, art.Sizes.front()).save(&file, "PNG")) {
      std::fprintf(stderr, "DrawIcons: cannot encode %s\n", art.File);
      return 1;
    }
  }
  for (const QString& name : listed) {
    std::fprintf(stderr, "DrawIcons: %s is in the resource file but has no drawing\n", qPrintable(name));
    ++failures;
  }
  // The copy is written even after mismatches were counted, but the exit code then still reports
  // failure.
  QFile::remove(out.filePath("ZvResources.qrc"));
  QFile copy(out.filePath("ZvResources.qrc"));
  if (!copy.open(QIODevice::WriteOnly) || copy.write(listing) != listing.size()) return 1;
  return failures ? 1 : 0;
}
