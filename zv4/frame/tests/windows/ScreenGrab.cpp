// Saves the whole screen of the X display as a PNG file: the picture of Zv4's main window
// that screenshot.sh takes under Xvfb. Exits 1 when the picture cannot be taken or holds
// one colour only.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zv4_screen_grab FILE.png\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  const QImage image = screen ? screen->grabWindow(0).toImage() : QImage();
  if (image.isNull() || !image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "zv4_screen_grab: cannot take or save the picture\n");
    return 1;
  }
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); y += 7)
    for (int x = 0; x < image.width(); x += 7)
      if (image.pixel(x, y) != first) return 0;
  std::fprintf(stderr, "zv4_screen_grab: the screen is empty\n");
  return 1;
}
