#pragma once
// The suite's pictures, drawn with QPainter on a 16-unit grid (scaled for the larger sizes).
// DrawIcons writes them into the build folder; the resource file compiles them in.

#include <QImage>
#include <QString>
#include <vector>

struct IconArt {
  const char* File;          // the file name inside the resource file (":/<File>")
  std::vector<int> Sizes;    // pixel sizes; the first is the size the name promises
  int Width = 0;             // a wider picture (a logo): its width at the first size, else 0
  void (*Draw)(class QPainter&);
};

// Every picture of the suite, in one table.
const std::vector<IconArt>& AllIconArt();

// One picture at one size (square unless Width says otherwise), transparent background.
QImage RenderIconArt(const IconArt& Art, int Size);

// A Windows icon file holding the images, each as a 32-bit image with alpha (the first is
// the one a plain pixmap load takes).
QByteArray EncodeIcoFile(const std::vector<QImage>& Images);
