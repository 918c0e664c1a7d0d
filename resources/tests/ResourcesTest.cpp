// The pictures: every ":/..." picture path that any source of the tree names loads as a
// non-empty image, and the marks users look for at 16 x 16 read as what they mean.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <map>
#include <set>

#include "ZvResources.h"

namespace {

QGuiApplication& App() {
  static int argc = 1;
  static char name[] = "resources_test";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return *app;
}

class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    ZvInitResources();
  }
};

// path -> the first source file that names it
std::map<QString, QString> PicturePathsInSources() {
  std::map<QString, QString> found;
  const QString root = qEnvironmentVariable("ZV_TEST_SOURCE_DIR");
  QRegularExpression path("(?<![A-Za-z0-9]):/[A-Za-z0-9_][A-Za-z0-9_./-]*\\.(?:ico|png|svg|bmp|jpg|gif)\\b");
  QDirIterator it(root, {"*.cpp", "*.h", "*.ui"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QString file = it.next();
    QString rel = file.mid(root.size() + 1);
    if (rel.startsWith("build") || rel.startsWith(".git") || rel.contains("/build/")) continue;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(f.readAll());
    for (auto m = path.globalMatch(text); m.hasNext();) found.emplace(m.next().captured(0), rel);
  }
  return found;
}

bool Opaque(QRgb c) { return qAlpha(c) > 160; }
bool Yellow(QRgb c) { return Opaque(c) && qRed(c) > 200 && qGreen(c) > 160 && qBlue(c) < 100; }
bool Red(QRgb c) { return Opaque(c) && qRed(c) > 150 && qGreen(c) < 90 && qBlue(c) < 90; }
bool Green(QRgb c) { return Opaque(c) && qGreen(c) > 120 && qRed(c) < 100 && qBlue(c) < 100; }
bool Light(QRgb c) { return qAlpha(c) < 60 || (qRed(c) > 220 && qGreen(c) > 220 && qBlue(c) > 220); }

// The share of the opaque pixels that Pred holds for.
template <typename Pred>
double Share(const QImage& Image, Pred P) {
  int opaque = 0, hits = 0;
  for (int y = 0; y < Image.height(); ++y)
    for (int x = 0; x < Image.width(); ++x) {
      QRgb c = Image.pixel(x, y);
      if (!Opaque(c)) continue;
      ++opaque;
      hits += P(c);
    }
  return opaque ? double(hits) / opaque : 0;
}

// The picture as text for a failure message: '.' clear, 'Y' yellow, 'R' red, 'w' white,
// '#' other opaque.
std::string Sketch(const QImage& I) {
  std::string Out;
  for (int y = 0; y < I.height(); ++y) {
    for (int x = 0; x < I.width(); ++x) {
      const QRgb c = I.pixel(x, y);
      Out += !Opaque(c) ? '.' : Yellow(c) ? 'Y' : Red(c) ? 'R' : Light(c) ? 'w' : '#';
    }
    Out += '\n';
  }
  return Out;
}

// The picture as drawn for 16 x 16 (the first image of the file).
QImage At16(const char* Path) { return QImage(Path).convertToFormat(QImage::Format_ARGB32); }

TEST_F(Resources, EveryPicturePathTheSourcesNameLoads) {
  auto paths = PicturePathsInSources();
  ASSERT_GT(paths.size(), 50u) << "the scan of the sources found too little: ZV_TEST_SOURCE_DIR";
  for (const auto& [path, source] : paths) {
    SCOPED_TRACE((path + " named in " + source).toStdString());
    QImageReader reader(path);
    QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_GE(image.width(), 16);
    EXPECT_FALSE(QIcon(path).pixmap(16, 16).isNull());
    if (path == ":/none_16x16.ico") continue;  // the empty margin mark is meant to be blank
    EXPECT_GT(Share(image.convertToFormat(QImage::Format_ARGB32), [](QRgb) { return true; }), 0.0);
    int opaque = 0;
    QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
      for (int x = 0; x < argb.width(); ++x) opaque += Opaque(argb.pixel(x, y));
    EXPECT_GT(opaque, argb.width() * argb.height() / 12) << "nearly empty";
  }
}

TEST_F(Resources, NamedSizesAreTheSizesLoaded) {
  const std::map<const char*, QSize> sizes = {{":/arrow_yellow_right_16x16.ico", {16, 16}},
                                              {":/Debug48x48.ico", {48, 48}},
                                              {":/Cat_32x32.ico", {32, 32}},
                                              {":/B0_Go.ico", {16, 16}}};
  for (const auto& [path, size] : sizes) EXPECT_EQ(QImage(path).size(), size) << path;
  // A toolbar asking for 32 pixels gets a drawing of that size, not a blown-up 16.
  EXPECT_EQ(QIcon(":/B0_Go.ico").availableSizes().contains(QSize(32, 32)), true);
}

TEST_F(Resources, PcArrowIsYellowAndPointsRight) {
  QImage pc = At16(":/arrow_yellow_right_16x16.ico");
  EXPECT_GT(Share(pc, Yellow), 0.5);
  // The tip: the rightmost opaque pixel lies on the middle rows, the far left of the
  // arrow is only the narrow shaft.
  int tipRow = -1, tipCol = -1;
  for (int x = 15; x >= 0 && tipCol < 0; --x)
    for (int y = 0; y < 16; ++y)
      if (Opaque(pc.pixel(x, y))) {
        tipCol = x;
        tipRow = y;
        break;
      }
  EXPECT_GE(tipCol, 13);
  EXPECT_GE(tipRow, 6);
  EXPECT_LE(tipRow, 9);
  auto columnHeight = [&](int x) {
    int n = 0;
    for (int y = 0; y < 16; ++y) n += Opaque(pc.pixel(x, y));
    return n;
  };
  EXPECT_GT(columnHeight(9), columnHeight(3) + 4) << "the head is taller than the shaft\n" << Sketch(pc);
}

TEST_F(Resources, BreakpointDotsAreFilledOrHollow) {
  QImage on = At16(":/bpt_enabled_16x16.ico"), off = At16(":/bpt_disabled_16x16.ico");
  EXPECT_TRUE(Red(on.pixel(8, 8)));
  EXPECT_TRUE(Red(on.pixel(5, 8)));
  EXPECT_TRUE(Light(off.pixel(8, 8))) << "a disabled breakpoint is a ring";
  EXPECT_TRUE(Light(off.pixel(7, 7)));
  int ringRed = 0;
  for (int x = 0; x < 16; ++x) ringRed += Red(off.pixel(x, 8));
  EXPECT_GE(ringRed, 2) << "the ring crosses the middle row\n" << Sketch(off);
  // The marks of the PC on a breakpoint line show both.
  for (const char* path : {":/pc_bpt_enabled_16x16.ico", ":/pc_bpt_disabled_16x16.ico"}) {
    QImage both = At16(path);
    EXPECT_GT(Share(both, Yellow), 0.2) << path;
    EXPECT_GT(Share(both, Red), 0.1) << path;
  }
  EXPECT_GT(Share(At16(":/B7_BreakPoint.ico"), Red), 0.4);
}

TEST_F(Resources, RunAndStopLookLikeWhatTheyDo) {
  QImage go = At16(":/B0_Go.ico"), stop = At16(":/B1_StopDebugging.ico");
  EXPECT_GT(Share(go, Green), 0.6);
  EXPECT_GT(Share(stop, Red), 0.6);
  // Go is a triangle pointing right: its left column is tall, its right end a point.
  auto height = [](const QImage& i, int x) {
    int n = 0;
    for (int y = 0; y < 16; ++y) n += Opaque(i.pixel(x, y));
    return n;
  };
  EXPECT_GT(height(go, 4), height(go, 13) + 6);
  EXPECT_EQ(height(stop, 4), height(stop, 11)) << "stop is a square";
  // The step glyphs differ from one another.
  std::set<QByteArray> seen;
  for (const char* p : {":/B3_StepInto.ico", ":/B4_StepOver.ico", ":/B5_StepOut.ico", ":/B6_RunToCursor.ico",
                        ":/StepInstruction.ico"}) {
    QImage i = At16(p);
    EXPECT_TRUE(seen.insert(QByteArray(reinterpret_cast<const char*>(i.constBits()), int(i.sizeInBytes()))).second) << p;
  }
}

}  // namespace
