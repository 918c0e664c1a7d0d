/*
 * Draws the icons in code and packs them into icon files. A table ties each file name to its sizes
 * and a drawing function; RenderIconArt runs that function on a scaled, transparent image, and
 * EncodeIcoFile joins several such images into one .ico. The drawing functions build on shared
 * shapes such as the arrow, page, folder and chip. They share the painter's pen and brush, and
 * apart from Letters the shapes leave both changed, so code that draws after one must set what it
 * needs. Later shapes cover earlier ones, which makes the order of calls part of each picture.
 */
#include "IconArt.h"

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

// Every picture is drawn on a 16 x 16 grid; the painter is scaled for 32 and 48 pixels.
// Colours are chosen for a light window background: dark outlines, saturated fills.

namespace {

const QColor kInk(0x30, 0x30, 0x30);
const QColor kPaper(0xFF, 0xFF, 0xFF);
const QColor kPaperEdge(0x70, 0x70, 0x78);
const QColor kYellow(0xFF, 0xD2, 0x00);
const QColor kYellowEdge(0x8A, 0x62, 0x00);
const QColor kRed(0xD9, 0x1E, 0x18);
const QColor kRedEdge(0x80, 0x0C, 0x08);
const QColor kGreen(0x2E, 0xA6, 0x2E);
const QColor kGreenEdge(0x16, 0x5C, 0x16);
const QColor kBlue(0x1F, 0x6F, 0xD0);
const QColor kBlueEdge(0x0E, 0x3C, 0x7A);
const QColor kFolder(0xF2, 0xC2, 0x4A);
const QColor kFolderEdge(0x9A, 0x6A, 0x10);
const QColor kGrey(0x8A, 0x8A, 0x90);

QPolygonF Poly(std::initializer_list<QPointF> Points) { return QPolygonF(QVector<QPointF>(Points)); }

// A round cap reaches half the pen width past the end point: a line of width 2.2 that ends at x =
// 14 is inked up to 15.1. Leave that margin near the edge of the grid.
QPen Pen(const QColor& c, double w = 1.0) {
  QPen p(c, w);
  p.setJoinStyle(Qt::RoundJoin);
  p.setCapStyle(Qt::RoundCap);
  return p;
}

// A 3 x 5 pixel font for the few letters the pictures carry; each row is 3 bits, MSB left.
struct Glyph {
  // Compared exactly, so upper and lower case are different glyphs.
  char C;
  // Rows run from top to bottom, with 4 as the left pixel, 2 the middle and 1 the right. 'L' is
  // {4, 4, 4, 4, 7}: four rows with the left pixel set, then a full row as its foot.
  uint8_t Rows[5];
};
const Glyph kGlyphs[] = {
    {'A', {2, 5, 7, 5, 5}}, {'C', {3, 4, 4, 4, 3}}, {'E', {7, 4, 6, 4, 7}}, {'L', {4, 4, 4, 4, 7}},
    {'M', {5, 7, 7, 5, 5}}, {'P', {6, 5, 6, 4, 4}}, {'Q', {2, 5, 5, 6, 3}}, {'S', {3, 4, 2, 1, 6}},
    {'t', {2, 7, 2, 2, 1}}, {'+', {0, 2, 7, 2, 0}}, {'i', {2, 0, 2, 2, 2}}, {'?', {6, 1, 2, 0, 2}},
    {'f', {1, 2, 7, 2, 2}}, {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'R', {6, 5, 6, 5, 5}},
    {'x', {0, 5, 2, 5, 0}}, {'=', {0, 7, 0, 7, 0}}, {'-', {0, 0, 7, 0, 0}},
};

// Letters at (X, Y) with one unit per font pixel, one unit apart.
void Letters(QPainter& p, double X, double Y, const char* Text, const QColor& c, double Unit = 1.0) {
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  // Each character takes four units, three for the glyph and one for the gap.
  for (const char* t = Text; *t; ++t, X += 4 * Unit) {
    for (const Glyph& g : kGlyphs) {
      if (g.C != *t) continue;
      for (int r = 0; r < 5; ++r)
        for (int b = 0; b < 3; ++b)
          if (g.Rows[r] & (4 >> b)) p.drawRect(QRectF(X + b * Unit, Y + r * Unit, Unit, Unit));
    }
  }
  p.restore();
}

// ---- shared shapes --------------------------------------------------------------------------

// The PC arrow, pointing right, its tip at (Right, Middle): a narrow shaft and a tall head,
// its outline on half units so that the edges fall on whole pixels at 16 x 16.
void PcArrow(QPainter& p, double Left = 1.5, double Right = 15.0, double Middle = 8.0, double Half = 6.5) {
  // The head is as long as it is half high, which gives it 45 degree edges. With the defaults the
  // neck is at 15 - 6.5 = 8.5; Left has to stay below the neck or the shaft folds back on itself.
  const double neck = Right - Half;
  // Rounds half the shaft's thickness down to a multiple of 0.5, and to no less than 1. Half = 6.5
  // gives floor(5.2) / 2 = 2.5, so the shaft runs from 5.5 to 10.5 around Middle = 8; Half = 3.5
  // gives 1.
  const double shaft = std::max(1.0, std::floor(Half * 0.8) / 2);
  QPainterPath a;
  a.moveTo(Left, Middle - shaft);
  a.lineTo(neck, Middle - shaft);
  a.lineTo(neck, Middle - Half);
  a.lineTo(Right, Middle);
  a.lineTo(neck, Middle + Half);
  a.lineTo(neck, Middle + shaft);
  a.lineTo(Left, Middle + shaft);
  a.closeSubpath();
  p.setPen(Pen(kYellowEdge, 1.0));
  p.setBrush(kYellow);
  p.drawPath(a);
}

// A breakpoint dot: filled red when enabled, a red ring with a white middle when disabled.
void BptDot(QPainter& p, bool Enabled, QPointF Centre = {8, 8}, double R = 6.0) {
  if (Enabled) {
    // The gradient starts up and left of the centre, which puts the highlight there: for R = 6 at
    // (8, 8) it starts at (6, 6) and ends 8.4 units out.
    QRadialGradient g(Centre - QPointF(R / 3, R / 3), R * 1.4);
    g.setColorAt(0, QColor(0xFF, 0x70, 0x60));
    g.setColorAt(0.5, kRed);
    g.setColorAt(1, QColor(0xA8, 0x10, 0x0C));
    p.setPen(Pen(kRedEdge, 1.0));
    p.setBrush(g);
    p.drawEllipse(Centre, R, R);
  } else {
    p.setPen(Pen(kRed, 2.0));
    p.setBrush(kPaper);
    // The ring's pen is twice as thick as the enabled dot's outline, so the radius shrinks by 0.5
    // to keep the outer size equal: for R = 6, 5.5 + 1 and 6 + 0.5 both come to 6.5.
    p.drawEllipse(Centre, R - 0.5, R - 0.5);
  }
}

// A profiling flag on a pole: green for the start watchpoint, red for the end.
void ProfileFlag(QPainter& p, bool Start) {
  p.setPen(Pen(kInk, 1.4));
  p.drawLine(QPointF(4, 2), QPointF(4, 14.5));
  QPainterPath flag;
  flag.moveTo(4.5, 2);
  flag.lineTo(14, 5.5);
  flag.lineTo(4.5, 9);
  flag.closeSubpath();
  p.setPen(Pen(Start ? kGreenEdge : kRedEdge, 1.0));
  p.setBrush(Start ? kGreen : kRed);
  p.drawPath(flag);
}

// The smaller PC arrow laid over another mark.
void PcOverlay(QPainter& p) { PcArrow(p, 1.5, 14.0, 8.0, 6.5); }

// A page with a folded corner.
void Page(QPainter& p) {
  QPainterPath page;
  page.moveTo(3, 1.5);
  page.lineTo(10, 1.5);
  page.lineTo(13.5, 5);
  page.lineTo(13.5, 14.5);
  page.lineTo(3, 14.5);
  page.closeSubpath();
  p.setPen(Pen(kPaperEdge, 1.0));
  p.setBrush(kPaper);
  p.drawPath(page);
  // The fold is left open on purpose of its outline: filling closes the triangle by itself, and
  // its slanted side was already stroked as part of the page. The pen is still the one set for the
  // page.
  QPainterPath fold;
  fold.moveTo(10, 1.5);
  fold.lineTo(10, 5);
  fold.lineTo(13.5, 5);
  p.setBrush(QColor(0xE0, 0xE0, 0xE6));
  p.drawPath(fold);
}

// A page with a coloured tag carrying a short label (at most three letters), in whole
// pixels so that the letters stay sharp at 16 x 16.
void FileWithLabel(QPainter& p, const char* Label, const QColor& c) {
  Page(p);
  int n = int(strlen(Label));
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawRect(QRectF(1, 8, 14, 7));
  // Three columns per letter plus the gaps between them. The start works out at 8 - 2n: "C" begins
  // at x = 6, and "ASM" at 2, ending at 13 inside the tag that spans 1 to 15. A fourth letter
  // would start at 0, outside the tag.
  int width = 4 * n - 1;
  Letters(p, 8 - (width + 1) / 2, 9, Label, Qt::white);
}

void Folder(QPainter& p, bool Open) {
  QPainterPath back;
  back.moveTo(1.5, 3);
  back.lineTo(6, 3);
  back.lineTo(7.5, 4.5);
  back.lineTo(14.5, 4.5);
  back.lineTo(14.5, 13.5);
  back.lineTo(1.5, 13.5);
  back.closeSubpath();
  p.setPen(Pen(kFolderEdge, 1.0));
  // The back is a slightly darker shade of the front, so the two stay distinct where they overlap.
  p.setBrush(kFolder.darker(112));
  p.drawPath(back);
  QPainterPath front;
  // The open front is a slanted panel whose top edge is moved two units to the right of its foot,
  // which uncovers part of the back on the left. The closed front is upright and leaves just the
  // tab and a strip at the top visible.
  if (Open) {
    front.moveTo(3.5, 7);
    front.lineTo(15.5, 7);
    front.lineTo(13.5, 13.5);
    front.lineTo(1.5, 13.5);
  } else {
    front.moveTo(1.5, 6.5);
    front.lineTo(14.5, 6.5);
    front.lineTo(14.5, 13.5);
    front.lineTo(1.5, 13.5);
  }
  front.closeSubpath();
  p.setBrush(kFolder);
  p.drawPath(front);
}

// A straight arrow from (X1, Y1) to (X2, Y2) with a filled head.
void Arrow(QPainter& p, QPointF From, QPointF To, const QColor& c, double Width = 2.0, double Head = 4.0) {
  QLineF line(From, To);
  double len = line.length();
  QPointF unit = (To - From) / len;
  QPointF normal(-unit.y(), unit.x());
  // The base is where the head starts, Head units back from the tip. From (2, 8) to (14, 8) with
  // Head = 6 it is (8, 8), and the head's corners are (8, 12.5) and (8, 3.5).
  QPointF base = To - unit * Head;
  p.setPen(Pen(c, Width));
  // The shaft runs half a unit into the head so that no gap shows between them.
  p.drawLine(From, base + unit * 0.5);
  QPolygonF head = Poly({To, base + normal * Head * 0.75, base - normal * Head * 0.75});
  p.setPen(Pen(c, 1.0));
  p.setBrush(c);
  p.drawPolygon(head);
}

void Magnifier(QPainter& p) {
  p.setPen(Pen(kInk, 2.2));
  // The handle goes first because its inner end at 9.5 lies under the lens, whose rim crosses the
  // diagonal at about 9.9.
  p.drawLine(QPointF(9.5, 9.5), QPointF(14, 14));
  p.setPen(Pen(kBlueEdge, 1.3));
  p.setBrush(QColor(0xD8, 0xEC, 0xFF));
  p.drawEllipse(QPointF(6.5, 6.5), 4.8, 4.8);
}

void RoundBadge(QPainter& p, const QColor& Fill, const QColor& Edge) {
  p.setPen(Pen(Edge, 1.0));
  p.setBrush(Fill);
  p.drawEllipse(QPointF(8, 8), 6.8, 6.8);
}

void Chip(QPainter& p, const QColor& Body) {
  p.setPen(Pen(kGrey, 1.0));
  // Gives four pins a side, at 4.5, 6.83, 9.16 and 11.49. The last falls just below the limit, so
  // rounding in the additions cannot drop it.
  for (double t = 4.5; t <= 11.5; t += 2.33) {
    p.drawLine(QPointF(t, 1), QPointF(t, 3));
    p.drawLine(QPointF(t, 13), QPointF(t, 15));
    p.drawLine(QPointF(1, t), QPointF(3, t));
    p.drawLine(QPointF(13, t), QPointF(15, t));
  }
  // The body is drawn after the pins and covers their inner ends. The function returns with no pen
  // set, so a caller that wants outlines has to choose one.
  p.setPen(Pen(kInk, 1.0));
  p.setBrush(Body);
  p.drawRoundedRect(QRectF(3, 3, 10, 10), 1, 1);
  p.setBrush(QColor(0x90, 0x90, 0x98));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(5.3, 5.3), 0.9, 0.9);
}

void SmallWindow(QPainter& p, const QColor& Title) {
  p.setPen(Pen(kPaperEdge, 1.0));
  p.setBrush(kPaper);
  p.drawRect(QRectF(1.5, 2.5, 13, 11));
  p.setPen(Qt::NoPen);
  p.setBrush(Title);
  // The frame's stroke covers half a unit on either side of its line, so the title bar fills
  // exactly the space from its inner edge: x from 2 to 14, starting at y = 3.
  p.drawRect(QRectF(2, 3, 12, 2.5));
}

// ---- the pictures ---------------------------------------------------------------------------

void DrawNone(QPainter&) {}
void DrawPc(QPainter& p) { PcArrow(p); }
void DrawBptOn(QPainter& p) { BptDot(p, true); }
void DrawBptOff(QPainter& p) { BptDot(p, false); }
void DrawPcBptOn(QPainter& p) {
  // The dot sits one unit right of the middle and its outline reaches x = 16, which leaves a red
  // rim visible beyond the arrow's tip at 14.
  BptDot(p, true, {9, 8}, 6.5);
  PcOverlay(p);
}
void DrawPcBptOff(QPainter& p) {
  BptDot(p, false, {9, 8}, 6.5);
  PcOverlay(p);
}
void DrawProfStart(QPainter& p) { ProfileFlag(p, true); }
void DrawProfEnd(QPainter& p) { ProfileFlag(p, false); }
void DrawPcProfStart(QPainter& p) {
  ProfileFlag(p, true);
  // A small arrow low in the picture: it spans y from 8 to 15, so it overlaps just the bottom of
  // the flag, which ends at 9.
  PcArrow(p, 1.0, 13.0, 11.5, 3.5);
}
void DrawPcProfEnd(QPainter& p) {
  ProfileFlag(p, false);
  PcArrow(p, 1.0, 13.0, 11.5, 3.5);
}

void DrawAsmFile(QPainter& p) { FileWithLabel(p, "ASM", kGreenEdge); }
void DrawCFile(QPainter& p) { FileWithLabel(p, "C", kBlueEdge); }
void DrawCppFile(QPainter& p) { FileWithLabel(p, "C++", kBlueEdge); }
void DrawBlankFile(QPainter& p) { Page(p); }
void DrawFolderClosed(QPainter& p) { Folder(p, false); }
void DrawFolderOpen(QPainter& p) { Folder(p, true); }

void DrawText(QPainter& p) {
  Page(p);
  p.setPen(Pen(kGrey, 1.0));
  // Text lines at y = 7, 9, 11 and 13, the last one shorter like the end of a paragraph. Comparing
  // y with 13 is reliable because steps of 2 are exact in a double.
  for (double y = 7; y <= 13; y += 2) p.drawLine(QPointF(5, y), QPointF(y == 13 ? 9 : 11.5, y));
  // The top line ends at 8.5 to stay clear of the folded corner, which begins at x = 10.
  p.drawLine(QPointF(5, 5), QPointF(8.5, 5));
}

void DrawCommand(QPainter& p) {
  p.setPen(Pen(kInk, 1.0));
  p.setBrush(QColor(0x20, 0x24, 0x2C));
  p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 1.5, 1.5);
  p.setPen(Pen(QColor(0x9A, 0xF0, 0x9A), 1.4));
  // A prompt sign followed by a cursor bar. A polyline is not filled, so the dark brush still set
  // here does no harm.
  p.drawPolyline(Poly({QPointF(4, 6), QPointF(6.5, 8), QPointF(4, 10)}));
  p.drawLine(QPointF(8, 10.5), QPointF(11.5, 10.5));
}

void DrawRegisters(QPainter& p) {
  SmallWindow(p, kBlue);
  p.setPen(Pen(kInk, 1.0));
  // Three rows, at 7.5, 10 and 12.5, each a short blue stroke beside a longer dark one.
  for (double y = 7.5; y <= 12.5; y += 2.5) {
    p.setPen(Pen(kBlueEdge, 1.0));
    p.drawLine(QPointF(3.5, y), QPointF(5.5, y));
    p.setPen(Pen(kInk, 1.0));
    p.drawLine(QPointF(7.5, y), QPointF(12.5, y));
  }
}

void DrawWatch(QPainter& p) {
  p.setPen(Pen(kInk, 1.3));
  p.setBrush(QColor(0xC8, 0xE4, 0xFF));
  p.drawEllipse(QPointF(4.5, 9), 3.2, 3.2);
  p.drawEllipse(QPointF(11.5, 9), 3.2, 3.2);
  p.setBrush(Qt::NoBrush);
  // Qt measures arc angles in sixteenths of a degree, counter-clockwise from three o'clock. This
  // one runs from 20 to 160 degrees, the upper curve that joins the two lenses.
  p.drawArc(QRectF(6.5, 7, 3, 3), 20 * 16, 140 * 16);
  p.drawLine(QPointF(1.3, 8.5), QPointF(0.8, 5.5));
  p.drawLine(QPointF(14.7, 8.5), QPointF(15.2, 5.5));
}

void DrawMemory(QPainter& p) {
  p.setPen(Pen(kGreenEdge, 1.0));
  p.setBrush(QColor(0x3C, 0x96, 0x4A));
  p.drawRect(QRectF(1.5, 4.5, 13, 7));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x22, 0x22, 0x28));
  // Three chips, at x = 2.5, 6.5 and 10.5, the last ending at 13.5 within the board.
  for (double x = 2.5; x < 14; x += 4) p.drawRect(QRectF(x, 5.5, 3, 4));
  p.setBrush(QColor(0xE0, 0xB0, 0x30));
  // Eight contacts from x = 2.5 to 13. They start on the board and hang below its edge at 11.5.
  for (double x = 2.5; x < 14; x += 1.5) p.drawRect(QRectF(x, 10.5, 0.9, 2.5));
}

void DrawGo(QPainter& p) {
  QPolygonF t = Poly({QPointF(4, 2), QPointF(14, 8), QPointF(4, 14)});
  p.setPen(Pen(kGreenEdge, 1.0));
  p.setBrush(kGreen);
  p.drawPolygon(t);
}

void DrawStop(QPainter& p) {
  p.setPen(Pen(kRedEdge, 1.0));
  p.setBrush(kRed);
  p.drawRoundedRect(QRectF(3, 3, 10, 10), 1, 1);
}

// The step glyphs: code lines as grey bars, the step as a blue arrow.
void CodeLines(QPainter& p, double X1, double X2) {
  p.setPen(Pen(kGrey, 1.0));
  // Four bars, at y = 3, 6.3, 9.6 and 12.9.
  for (double y = 3; y <= 13; y += 3.3) p.drawLine(QPointF(X1, y), QPointF(X2, y));
}

// A path drawn as a line (no fill), and a filled dot: the pieces of the step glyphs.
void Stroke(QPainter& p, const QPainterPath& Path, const QColor& c, double Width) {
  p.setPen(Pen(c, Width));
  // Without this the painter would fill the open path with whatever brush was set last, as if its
  // ends were joined.
  p.setBrush(Qt::NoBrush);
  p.drawPath(Path);
}
void Dot(QPainter& p, QPointF At, double R) {
  p.setPen(Pen(kInk, 1.0));
  p.setBrush(kInk);
  p.drawEllipse(At, R, R);
}

void DrawStepInto(QPainter& p) {  // from the line into the call below it
  QPainterPath path;
  path.moveTo(2.5, 3);
  path.lineTo(7, 3);
  path.quadTo(9.5, 3, 9.5, 6);
  path.lineTo(9.5, 8.5);
  Stroke(p, path, kBlue, 2.0);
  // Starts at y = 8, half a unit before the path ends, so that the line and the arrow join without
  // a break.
  Arrow(p, QPointF(9.5, 8), QPointF(9.5, 13), kBlue, 2.0, 3.5);
  Dot(p, QPointF(3.5, 13.5), 1.3);
}

void DrawStepOver(QPainter& p) {  // over the call, to the next line
  QPainterPath arc;
  arc.moveTo(3, 10);
  // Both control points lie at y = 2, but the curve itself rises no higher than about 3.7. It
  // comes down at (12, 7.5), just inside the start of the arrow below.
  arc.cubicTo(3, 2, 12, 2, 12, 7.5);
  Stroke(p, arc, kBlue, 2.0);
  Arrow(p, QPointF(12, 7), QPointF(12, 11), kBlue, 2.0, 3.5);
  Dot(p, QPointF(3, 13), 1.3);
  Dot(p, QPointF(12, 14), 1.0);
}

void DrawStepOut(QPainter& p) {  // up out of the function's box
  p.setPen(Pen(kGrey, 1.0));
  p.setBrush(QColor(0xEE, 0xEE, 0xF2));
  p.drawRect(QRectF(1.5, 8.5, 9, 6));
  // The way out has three overlapping pieces: an arrow rising from inside the box, a line that
  // picks up within its head and bends to the right, and a last arrow that starts before that line
  // ends.
  Arrow(p, QPointF(6, 12), QPointF(6, 6.5), kBlue, 2.0, 3.5);
  QPainterPath path;
  path.moveTo(6, 7.5);
  path.lineTo(6, 4.5);
  path.quadTo(6, 2.5, 8.5, 2.5);
  path.lineTo(11, 2.5);
  Stroke(p, path, kBlue, 2.0);
  Arrow(p, QPointF(10, 2.5), QPointF(15, 2.5), kBlue, 2.0, 3.5);
}

void DrawRunToCursor(QPainter& p) {
  // The code lines start at x = 11 and are drawn first, so the text cursor at the same x stands on
  // top of them. The arrow stops at 9, short of the cursor.
  CodeLines(p, 11, 14.5);
  Arrow(p, QPointF(1.5, 8), QPointF(9, 8), kGreen, 2.2, 4.0);
  p.setPen(Pen(kInk, 1.2));
  p.drawLine(QPointF(11, 4), QPointF(11, 12));
  p.drawLine(QPointF(9.5, 4), QPointF(12.5, 4));
  p.drawLine(QPointF(9.5, 12), QPointF(12.5, 12));
}

void DrawSetPc(QPainter& p) {
  CodeLines(p, 9, 15);
  // The lines start at 9 and the tip is at 10, so the arrow has to come second to point onto them.
  PcArrow(p, 1.0, 10, 8.0, 4.5);
}

void DrawStepInstruction(QPainter& p) {
  p.setPen(Pen(kGrey, 1.0));
  for (double y = 3; y <= 13; y += 5) p.drawLine(QPointF(7, y), QPointF(14.5, y));
  // The letter's lit pixels fill x from 2 to 3, clear of the arrow's shaft, which covers 3.5 to
  // 5.5.
  Letters(p, 1, 1, "i", kBlueEdge);
  Arrow(p, QPointF(4.5, 4), QPointF(4.5, 13.5), kBlue, 2.0, 3.5);
}

void DrawBreakPoint(QPainter& p) { BptDot(p, true, {8, 8}, 6.3); }

void DrawLoop(QPainter& p) {
  p.setPen(Pen(kGreen, 2.2));
  p.setBrush(Qt::NoBrush);
  // Sweeps 290 degrees counter-clockwise from 100, which leaves a gap at the top right between 30
  // and 100 degrees. The arrow head sits on the end at 100 degrees, near (7, 2.6), and points into
  // the gap.
  p.drawArc(QRectF(2.5, 2.5, 11, 11), 100 * 16, 290 * 16);
  QPolygonF head = Poly({QPointF(6.5, 0.5), QPointF(10.5, 3.0), QPointF(6.5, 5.5)});
  p.setPen(Pen(kGreenEdge, 1.0));
  p.setBrush(kGreen);
  p.drawPolygon(head);
}

void DrawExit(QPainter& p) {
  // Both wide dark strokes come before both narrow red ones. Finishing one diagonal at a time
  // would draw a dark edge across the middle of the cross. The widths 4.0 and 2.2 leave an edge of
  // 0.9 on each side.
  p.setPen(Pen(kRedEdge, 4.0));
  p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
  p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
  p.setPen(Pen(kRed, 2.2));
  p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
  p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
}

void DrawDefaults(QPainter& p) {  // delete all breakpoints: three dots struck out
  BptDot(p, true, {4.5, 4.5}, 3.2);
  BptDot(p, true, {11.5, 4.5}, 3.2);
  BptDot(p, true, {8, 11}, 3.2);
  p.setPen(Pen(kInk, 1.6));
  p.drawLine(QPointF(2, 14), QPointF(14, 2));
}

void DrawSync(QPainter& p) {
  p.setPen(Pen(kBlue, 1.8));
  p.setBrush(Qt::NoBrush);
  // Two arcs of 140 degrees, starting at 30 and at 210 degrees, with an arrow head over each
  // start. The second half is the first turned by 180 degrees: every head corner (x, y) becomes
  // (16 - x, 16 - y), so change both together.
  p.drawArc(QRectF(2.5, 2.5, 11, 11), 30 * 16, 140 * 16);
  p.drawArc(QRectF(2.5, 2.5, 11, 11), 210 * 16, 140 * 16);
  p.setPen(Pen(kBlue, 1.0));
  p.setBrush(kBlue);
  p.drawPolygon(Poly({QPointF(10.5, 1.5), QPointF(14.5, 5.5), QPointF(9.5, 6.5)}));
  p.drawPolygon(Poly({QPointF(5.5, 14.5), QPointF(1.5, 10.5), QPointF(6.5, 9.5)}));
}

void DrawOptions(QPainter& p) {  // a gear
  QPainterPath gear;
  const int teeth = 8;
  // Walks round in 16 steps of 22.5 degrees, taking the tooth radius 7.0 on even steps and the gap
  // radius 5.2 on odd ones.
  for (int i = 0; i < teeth * 2; ++i) {
    double a = i * M_PI / teeth;
    double r = (i % 2) ? 5.2 : 7.0;
    // Each step gives a flat edge 9.375 degrees to either side of its direction. That leaves 3.75
    // degrees to the next edge, which makes the steep flank of a tooth.
    double a1 = a - M_PI / teeth / 2.4, a2 = a + M_PI / teeth / 2.4;
    QPointF p1(8 + r * std::cos(a1), 8 + r * std::sin(a1)), p2(8 + r * std::cos(a2), 8 + r * std::sin(a2));
    // The first point has to be a move, since a line would start from the path's origin at (0, 0).
    if (i == 0)
      gear.moveTo(p1);
    else
      gear.lineTo(p1);
    gear.lineTo(p2);
  }
  gear.closeSubpath();
  gear.addEllipse(QPointF(8, 8), 2.2, 2.2);
  // Under the odd-even rule the ellipse inside the outline counts as outside, so the hub stays a
  // transparent hole.
  gear.setFillRule(Qt::OddEvenFill);
  p.setPen(Pen(kInk, 1.0));
  p.setBrush(QColor(0x9C, 0xA4, 0xB0));
  p.drawPath(gear);
}

void DrawInfo(QPainter& p) {
  RoundBadge(p, kBlue, kBlueEdge);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(8, 4.8), 1.2, 1.2);
  p.drawRect(QRectF(7, 7, 2, 5.5));
}

void DrawHelp(QPainter& p) {
  RoundBadge(p, kBlue, kBlueEdge);
  p.setPen(Pen(Qt::white, 2.0));
  // The mark is an open curve, and the badge's blue brush is still set, so filling is turned off
  // before it is drawn.
  p.setBrush(Qt::NoBrush);
  QPainterPath q;
  q.moveTo(5.5, 6);
  q.cubicTo(5.5, 2.8, 10.8, 2.8, 10.5, 6);
  q.cubicTo(10.3, 7.8, 8, 7.8, 8, 9.8);
  p.drawPath(q);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(8, 12.3), 1.2, 1.2);
}

void DrawQt(QPainter& p) {  // "About Qt": the two letters on a green plate
  p.setPen(Pen(kGreenEdge, 1.0));
  p.setBrush(QColor(0x41, 0xB0, 0x5A));
  p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2, 2);
  Letters(p, 4, 5, "Q", Qt::white);
  Letters(p, 8, 5, "t", Qt::white);
}

void DrawDir(QPainter& p) {
  Folder(p, false);
  Arrow(p, QPointF(5, 10), QPointF(11.5, 10), kBlue, 1.8, 3.0);
}

void DrawFind(QPainter& p) { Magnifier(p); }

// Kind 0 draws a plus in the lens and 2 draws "1:1"; any other value draws a minus, for which
// DrawZoomOut passes 1.
void DrawZoom(QPainter& p, int Kind) {
  Magnifier(p);
  p.setPen(Pen(kBlueEdge, 1.5));
  if (Kind == 2) {  // reset: 1:1
    p.drawLine(QPointF(5, 4.5), QPointF(5, 8.5));
    p.drawLine(QPointF(8, 4.5), QPointF(8, 8.5));
    p.setPen(Pen(kBlueEdge, 1.2));
    // With a round cap, a point comes out as a round dot as wide as the pen.
    p.drawPoint(QPointF(6.5, 5.5));
    p.drawPoint(QPointF(6.5, 7.8));
    return;
  }
  p.drawLine(QPointF(4, 6.5), QPointF(9, 6.5));
  if (Kind == 0) p.drawLine(QPointF(6.5, 4), QPointF(6.5, 9));
}
void DrawZoomIn(QPainter& p) { DrawZoom(p, 0); }
void DrawZoomOut(QPainter& p) { DrawZoom(p, 1); }
void DrawResetZoom(QPainter& p) { DrawZoom(p, 2); }

void DrawUp(QPainter& p) { Arrow(p, QPointF(8, 14), QPointF(8, 2), kBlue, 2.6, 6.0); }
void DrawDown(QPainter& p) { Arrow(p, QPointF(8, 2), QPointF(8, 14), kBlue, 2.6, 6.0); }
void DrawPrevious(QPainter& p) { Arrow(p, QPointF(14, 8), QPointF(2, 8), kBlue, 2.6, 6.0); }
void DrawNext(QPainter& p) { Arrow(p, QPointF(2, 8), QPointF(14, 8), kBlue, 2.6, 6.0); }

void DrawPlus(QPainter& p) {
  // The same two passes as in DrawExit: the dark cross is finished before the light one, which
  // leaves an edge of 0.9 all round and none at the centre.
  p.setPen(Pen(kGreenEdge, 4.2));
  p.drawLine(QPointF(8, 3), QPointF(8, 13));
  p.drawLine(QPointF(3, 8), QPointF(13, 8));
  p.setPen(Pen(kGreen, 2.4));
  p.drawLine(QPointF(8, 3), QPointF(8, 13));
  p.drawLine(QPointF(3, 8), QPointF(13, 8));
}

void DrawMinus(QPainter& p) {
  p.setPen(Pen(kRedEdge, 4.2));
  p.drawLine(QPointF(3, 8), QPointF(13, 8));
  p.setPen(Pen(kRed, 2.4));
  p.drawLine(QPointF(3, 8), QPointF(13, 8));
}

void DrawClose(QPainter& p) {
  p.setPen(Pen(QColor(0x50, 0x50, 0x58), 1.8));
  p.drawLine(QPointF(4, 4), QPointF(12, 12));
  p.drawLine(QPointF(12, 4), QPointF(4, 12));
}

void DrawHome(QPainter& p) {
  p.setPen(Pen(kInk, 1.0));
  p.setBrush(QColor(0xF4, 0xEE, 0xDC));
  p.drawRect(QRectF(3.5, 7.5, 9, 7));
  p.setBrush(kRed);
  // The roof reaches down to 8.5 and so covers the top of the walls, which begin at 7.5. The door
  // comes last and stands on the same base line, y = 14.5.
  p.drawPolygon(Poly({QPointF(1, 8.5), QPointF(8, 1.5), QPointF(15, 8.5)}));
  p.setBrush(QColor(0x8A, 0x5A, 0x2A));
  p.drawRect(QRectF(6.5, 10.5, 3, 4));
}

void DrawSymbolData(QPainter& p) {  // data (a variable): a blue diamond
  p.setPen(Pen(kBlueEdge, 1.0));
  p.setBrush(QColor(0x5A, 0x9A, 0xE8));
  p.drawPolygon(Poly({QPointF(8, 2), QPointF(14, 8), QPointF(8, 14), QPointF(2, 8)}));
}

void DrawSymbolOther(QPainter& p) {  // a symbol without a type: a grey-teal block
  p.setPen(Pen(QColor(0x0E, 0x5E, 0x5E), 1.0));
  p.setBrush(QColor(0x7A, 0xB0, 0xAC));
  p.drawRoundedRect(QRectF(3.5, 3.5, 9, 9), 1.5, 1.5);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(8, 8), 1.6, 1.6);
}

void DrawFunction(QPainter& p) {  // a function: a purple block with an f
  p.setPen(Pen(QColor(0x4E, 0x1E, 0x7A), 1.0));
  p.setBrush(QColor(0x86, 0x4E, 0xC4));
  p.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 2, 2);
  // Two units per font pixel make the letter 6 wide and 10 high, from (5, 3) to (11, 13), centred
  // on the block.
  Letters(p, 5, 3, "f", Qt::white, 2);
}

void DrawBox(QPainter& p) {  // the interface: a probe box with its cable
  p.setPen(Pen(kInk, 1.0));
  p.setBrush(QColor(0x5A, 0x62, 0x70));
  p.drawRoundedRect(QRectF(2.5, 4.5, 9, 8), 1.2, 1.2);
  p.setBrush(kGreen);
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(5, 7), 0.9, 0.9);
  p.setPen(Pen(kInk, 1.4));
  p.setBrush(Qt::NoBrush);
  QPainterPath cable;
  cable.moveTo(11.5, 8.5);
  cable.cubicTo(15, 8.5, 12, 14, 15, 14);
  p.drawPath(cable);
}

void DrawCpu(QPainter& p) {
  Chip(p, QColor(0x3A, 0x40, 0x4C));
  // Chip returns without a pen, so the inner square needs its own.
  p.setPen(Pen(QColor(0xD0, 0xD6, 0xE0), 1.0));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(6, 6, 4, 4));
}

void DrawOrGate(QPainter& p) {
  QPainterPath g;
  g.moveTo(3, 3);
  g.quadTo(10, 3, 14, 8);
  g.quadTo(10, 13, 3, 13);
  // The hollow back of the gate. At the height of the inputs it lies at about x = 4.1, so the
  // input lines, which end at 4.5, meet it.
  g.quadTo(6, 8, 3, 3);
  p.setPen(Pen(kInk, 1.0));
  p.setBrush(QColor(0xFF, 0xE8, 0x9A));
  p.drawPath(g);
  p.drawLine(QPointF(0.5, 5.5), QPointF(4.5, 5.5));
  p.drawLine(QPointF(0.5, 10.5), QPointF(4.5, 10.5));
  p.drawLine(QPointF(14, 8), QPointF(15.5, 8));
}

void DrawColors(QPainter& p) {
  const QColor c[4] = {kRed, kGreen, kBlue, kYellow};
  for (int i = 0; i < 4; ++i) {
    p.setPen(Pen(kInk, 1.0));
    p.setBrush(c[i]);
    // The remainder picks the column and the quotient the row: i = 2, the blue one, lands at (1.5,
    // 8.5), bottom left.
    p.drawRect(QRectF(1.5 + (i % 2) * 7, 1.5 + (i / 2) * 7, 6, 6));
  }
}

void DrawPlugin(QPainter& p) {  // a plug
  p.setPen(Pen(kInk, 1.0));
  p.setBrush(QColor(0xC8, 0xC8, 0xCC));
  p.drawRect(QRectF(5.5, 1, 1.5, 4));
  p.drawRect(QRectF(9, 1, 1.5, 4));
  p.setBrush(QColor(0x44, 0x4C, 0x5C));
  p.drawRoundedRect(QRectF(3.5, 4.5, 9, 6), 1.5, 1.5);
  p.setPen(Pen(kInk, 2.0));
  p.drawLine(QPointF(8, 10.5), QPointF(8, 15));
}

void DrawTools(QPainter& p) {  // a wrench
  p.setPen(Pen(kInk, 4.0));
  p.drawLine(QPointF(3, 13), QPointF(9.5, 6.5));
  p.setPen(Pen(QColor(0x9C, 0xA4, 0xB0), 2.2));
  p.drawLine(QPointF(3, 13), QPointF(9.5, 6.5));
  QPainterPath head;
  head.addEllipse(QPointF(11, 5), 4, 4);
  QPainterPath notch;
  // The notch is built around the origin and is longer than the head's radius of 4, so that it
  // cuts through the rim.
  notch.addRect(QRectF(-1.5, -6, 3, 6.5));
  QTransform t;
  t.translate(11, 5);
  // The transform added last acts first: the notch is turned about its own origin and then moved
  // to the head's centre. With y pointing down, 45 degrees turns its open end to the upper right,
  // away from the handle.
  t.rotate(45);
  head = head.subtracted(t.map(notch));
  p.setPen(Pen(kInk, 1.0));
  p.setBrush(QColor(0x9C, 0xA4, 0xB0));
  p.drawPath(head);
}

void DrawAppIcon(QPainter& p) {  // the debugger: a bug under the PC arrow
  p.setPen(Pen(kInk, 0.9));
  // The legs start at the middle line x = 8 and are drawn before the body, which hides their inner
  // ends.
  for (double y : {6.5, 9.0, 11.5}) {
    p.drawLine(QPointF(8, y), QPointF(2.5, y - 1.5));
    p.drawLine(QPointF(8, y), QPointF(13.5, y - 1.5));
  }
  p.drawLine(QPointF(6.5, 3.5), QPointF(5, 1));
  p.drawLine(QPointF(9.5, 3.5), QPointF(11, 1));
  p.setBrush(QColor(0x2E, 0x7D, 0x32));
  p.drawEllipse(QPointF(8, 4.5), 2.3, 2);
  p.setBrush(QColor(0x43, 0xA0, 0x47));
  p.drawEllipse(QRectF(4.2, 5.5, 7.6, 9.5));
  p.drawLine(QPointF(8, 6), QPointF(8, 15));
  PcArrow(p, 0.5, 9.5, 11.5, 3.2);
}

void DrawQelLogo(QPainter& p) {  // 3 : 1 wide; the painter's unit is a sixteenth of the height
  p.setPen(Pen(kBlueEdge, 1.0));
  p.setBrush(kBlue);
  p.drawRoundedRect(QRectF(0.5, 0.5, 47, 15), 3, 3);
  // Three letters of 1.6 units per pixel are 11 * 1.6 = 17.6 wide, and (48 - 17.6) / 2 = 15.2
  // centres them. Their height of 8 leaves 4 above and below.
  Letters(p, 15.2, 4, "QEL", Qt::white, 1.6);
}

void DrawSad(QPainter& p) {
  p.setPen(Pen(kYellowEdge, 0.8));
  p.setBrush(kYellow);
  p.drawEllipse(QPointF(8, 8), 7.3, 7.3);
  p.setPen(Qt::NoPen);
  p.setBrush(kInk);
  p.drawEllipse(QPointF(5.5, 6), 1.1, 1.4);
  p.drawEllipse(QPointF(10.5, 6), 1.1, 1.4);
  p.setPen(Pen(kInk, 1.0));
  p.setBrush(Qt::NoBrush);
  // From 30 to 150 degrees is the top of the ellipse, so the mouth's corners turn down.
  p.drawArc(QRectF(4.5, 10, 7, 5), 30 * 16, 120 * 16);
}

void DrawCat(QPainter& p) {
  const QColor fur(0xE8, 0x9A, 0x3C), edge(0x7A, 0x44, 0x10);
  p.setPen(Pen(edge, 0.8));
  p.setBrush(fur);
  // The ears come before the head, which covers their inner corners.
  p.drawPolygon(Poly({QPointF(2, 1.5), QPointF(6.5, 5), QPointF(2.5, 8)}));
  p.drawPolygon(Poly({QPointF(14, 1.5), QPointF(9.5, 5), QPointF(13.5, 8)}));
  p.drawEllipse(QRectF(1.5, 4, 13, 11));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x3A, 0x8A, 0x2A));
  p.drawEllipse(QPointF(5.5, 8.5), 1.3, 1.5);
  p.drawEllipse(QPointF(10.5, 8.5), 1.3, 1.5);
  p.setBrush(kInk);
  p.drawEllipse(QPointF(5.5, 8.5), 0.45, 1.2);
  p.drawEllipse(QPointF(10.5, 8.5), 0.45, 1.2);
  p.setBrush(QColor(0xE0, 0x60, 0x70));
  p.drawPolygon(Poly({QPointF(7.2, 10.8), QPointF(8.8, 10.8), QPointF(8, 11.8)}));
  p.setPen(Pen(edge, 0.5));
  // Two whiskers a side, 1.2 apart at the face and spreading to 2.4 at the tips.
  for (double dy : {-0.6, 0.6}) {
    p.drawLine(QPointF(6, 11.5 + dy), QPointF(0.5, 11 + 2 * dy));
    p.drawLine(QPointF(10, 11.5 + dy), QPointF(15.5, 11 + 2 * dy));
  }
}

void DrawScope(QPainter& p) {  // the signal scope: a screen with a trace
  p.setPen(Pen(kInk, 1.0));
  p.setBrush(QColor(0x14, 0x24, 0x1A));
  p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 1.5, 1.5);
  p.setPen(Pen(QColor(0x2E, 0x4E, 0x36), 0.5));
  p.drawLine(QPointF(8, 3), QPointF(8, 13));
  p.drawLine(QPointF(2, 8), QPointF(14, 8));
  QPainterPath wave;
  wave.moveTo(2.5, 8);
  // One period is 7.5 units, so the trace shows nearly one and a half. The sine is subtracted
  // because y grows downwards: the trace rises first, to about y = 4.5.
  for (double x = 2.5; x <= 13.5; x += 0.25) wave.lineTo(x, 8 - 3.5 * std::sin((x - 2.5) * 2 * M_PI / 7.5));
  p.setPen(Pen(QColor(0x6C, 0xF0, 0x6C), 1.1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(wave);
}

void DrawFirmwareFile(QPainter& p) {
  Page(p);
  Letters(p, 4, 8, "0", kBlueEdge);
  Letters(p, 8, 8, "1", kBlueEdge);
}

void DrawDevice(QPainter& p) { Chip(p, QColor(0x3A, 0x40, 0x4C)); }

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. An entry
// holds the file name, the sizes, a width and the drawing function. DrawIcons needs each name to
// occur once and to be in the resource file too. Sizes must not be empty, since its first element
// is the size a PNG gets; in an .ico the order of the sizes is the order of the images. A width of
// 0 means a square picture.
const std::vector<IconArt>& AllIconArt() {
  static const std::vector<IconArt> table = {
      // source and disassembly marks
      {"none_16x16.ico", {16}, 0, DrawNone},
      {"arrow_yellow_right_16x16.ico", {16, 32}, 0, DrawPc},
      {"bpt_enabled_16x16.ico", {16, 32}, 0, DrawBptOn},
      {"bpt_disabled_16x16.ico", {16, 32}, 0, DrawBptOff},
      {"pc_bpt_enabled_16x16.ico", {16, 32}, 0, DrawPcBptOn},
      {"pc_bpt_disabled_16x16.ico", {16, 32}, 0, DrawPcBptOff},
      {"ProfileStart_16x16.ico", {16, 32}, 0, DrawProfStart},
      {"ProfileEnd_16x16.ico", {16, 32}, 0, DrawProfEnd},
      {"pc_ProfileStart_16x16.ico", {16, 32}, 0, DrawPcProfStart},
      {"pc_ProfileEnd_16x16.ico", {16, 32}, 0, DrawPcProfEnd},
      // files, folders and symbols
      {"asm_file_16x16.ico", {16, 32}, 0, DrawAsmFile},
      {"c_file_16x16.ico", {16, 32}, 0, DrawCFile},
      {"cpp_file_16x16.ico", {16, 32}, 0, DrawCppFile},
      {"blank_file_16x16.ico", {16, 32}, 0, DrawBlankFile},
      {"folder_closed_16x16.ico", {16, 32}, 0, DrawFolderClosed},
      {"folder_open_16x16.ico", {16, 32}, 0, DrawFolderOpen},
      {"Symbol1_16x16.ico", {16, 32}, 0, DrawSymbolOther},
      {"Symbol3_16x16.ico", {16, 32}, 0, DrawSymbolData},
      {"Function2_16x16.ico", {16, 32}, 0, DrawFunction},
      // windows
      {"A0_Command.ico", {16, 32}, 0, DrawCommand},
      {"A1_Registers.ico", {16, 32}, 0, DrawRegisters},
      {"A2_Text.ico", {16, 32}, 0, DrawText},
      {"A3_Watch.ico", {16, 32}, 0, DrawWatch},
      {"C0_Memory.ico", {16, 32}, 0, DrawMemory},
      // run control
      {"B0_Go.ico", {16, 32}, 0, DrawGo},
      {"B1_StopDebugging.ico", {16, 32}, 0, DrawStop},
      {"B3_StepInto.ico", {16, 32}, 0, DrawStepInto},
      {"B4_StepOver.ico", {16, 32}, 0, DrawStepOver},
      {"B5_StepOut.ico", {16, 32}, 0, DrawStepOut},
      {"B6_RunToCursor.ico", {16, 32}, 0, DrawRunToCursor},
      {"B7_BreakPoint.ico", {16, 32}, 0, DrawBreakPoint},
      {"B8_Loop.ico", {16, 32}, 0, DrawLoop},
      {"SetPC.ico", {16, 32}, 0, DrawSetPc},
      {"StepInstruction.ico", {16, 32}, 0, DrawStepInstruction},
      // commands and dialogs
      {"C3_Options.ico", {16, 32}, 0, DrawOptions},
      {"C6_Exit.ico", {16, 32}, 0, DrawExit},
      {"C9_Info.ico", {16, 32}, 0, DrawInfo},
      {"Defaults.ico", {16, 32}, 0, DrawDefaults},
      {"Sync.ico", {16, 32}, 0, DrawSync},
      {"Dir.ico", {16, 32}, 0, DrawDir},
      {"qt.ico", {16, 32}, 0, DrawQt},
      {"Box.ico", {16, 32}, 0, DrawBox},
      {"Cpu.ico", {16, 32}, 0, DrawCpu},
      {"ORgate.ico", {16, 32}, 0, DrawOrGate},
      {"Colors.ico", {16, 32}, 0, DrawColors},
      {"plugin.ico", {16, 32}, 0, DrawPlugin},
      {"Tools.ico", {16, 32}, 0, DrawTools},
      {"find.png", {16}, 0, DrawFind},
      {"help.png", {16}, 0, DrawHelp},
      {"previous.png", {16}, 0, DrawPrevious},
      {"next.png", {16}, 0, DrawNext},
      {"up.png", {16}, 0, DrawUp},
      {"down.png", {16}, 0, DrawDown},
      {"home.png", {16}, 0, DrawHome},
      {"zoomin.png", {16}, 0, DrawZoomIn},
      {"zoomout.png", {16}, 0, DrawZoomOut},
      {"resetzoom.png", {16}, 0, DrawResetZoom},
      {"plus.png", {16}, 0, DrawPlus},
      {"minus.png", {16}, 0, DrawMinus},
      {"close.png", {16}, 0, DrawClose},
      // programs, boxes and logos
      {"Zv4.ico", {32, 16, 48}, 0, DrawAppIcon},
      {"Debug48x48.ico", {48, 32, 16}, 0, DrawAppIcon},
      {"Sad.png", {48}, 0, DrawSad},
      {"QelLogo.png", {40}, 120, DrawQelLogo},
      {"Cat_32x32.ico", {32, 16}, 0, DrawCat},
      {"scope_32x32.png", {32}, 0, DrawScope},
      {"lor_device_32x32.png", {32}, 0, DrawDevice},
      {"lor_file_32x32.png", {32}, 0, DrawFirmwareFile},
  };
  return table;
}

QImage RenderIconArt(const IconArt& Art, int Size) {
  // Art.Width belongs to the first size and is scaled in proportion for others: the logo's 120 at
  // height 40 would become 60 at height 20.
  int width = Art.Width ? Art.Width * Size / Art.Sizes.front() : Size;
  QImage image(width, Size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it must be cleared before anything is blended onto it.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Both axes scale by the height. At size 40 a unit is 2.5 pixels, and an image 120 pixels wide
  // is therefore 48 units across.
  p.scale(Size / 16.0, Size / 16.0);
  Art.Draw(p);
  // Painting has to be finished before the image is read. The conversion then undoes the
  // premultiplied alpha, so the colours come out at full strength, as EncodeIcoFile writes them.
  p.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray EncodeIcoFile(const std::vector<QImage>& Images) {
  // Header, one directory entry per image, then each image as a bottom-up 32-bit DIB of
  // twice the height (colour rows, then the 1-bit AND mask, all zero: alpha decides).
  auto put16 = [](QByteArray& b, uint16_t v) { b.append(char(v & 0xFF)).append(char(v >> 8)); };
  // Low half first, and low byte first within each half, giving the little-endian order of the
  // format whatever the machine's own order.
  auto put32 = [&](QByteArray& b, uint32_t v) {
    put16(b, uint16_t(v));
    put16(b, uint16_t(v >> 16));
  };
  std::vector<QByteArray> bodies;
  for (const QImage& source : Images) {
    // Fixes the pixel layout, which the cast to QRgb below relies on.
    QImage img = source.convertToFormat(QImage::Format_ARGB32);
    int w = img.width(), h = img.height();
    // A mask row has one bit per pixel, padded to a multiple of 4 bytes: 4 for a width of 16 or
    // 32, and 8 for 48.
    int maskStride = ((w + 31) / 32) * 4;
    QByteArray b;
    // The 40-byte bitmap header begins with its own size.
    put32(b, 40);
    put32(b, uint32_t(w));
    put32(b, uint32_t(h * 2));
    put16(b, 1);
    put16(b, 32);
    put32(b, 0);
    // The byte count of colour rows and mask together: for 16 x 16 it is 1024 + 64 = 1088, so the
    // whole body takes 1128 bytes.
    put32(b, uint32_t(w * h * 4 + maskStride * h));
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    for (int y = h - 1; y >= 0; --y) {
      const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
      for (int x = 0; x < w; ++x) {
        QRgb c = line[x];
        // The format stores a pixel as blue, green, red, alpha.
        b.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c))).append(char(qAlpha(c)));
      }
    }
    b.append(QByteArray(maskStride * h, '\0'));
    bodies.push_back(b);
  }
  QByteArray out;
  put16(out, 0);
  // Type 1 marks the file as an icon.
  put16(out, 1);
  put16(out, uint16_t(Images.size()));
  // The first image follows the 6-byte header and the 16-byte entries. With two images it starts
  // at 6 + 32 = 38, and after a 16 x 16 body the second starts at 38 + 1128 = 1166.
  uint32_t offset = 6 + 16 * uint32_t(Images.size());
  for (size_t i = 0; i < Images.size(); ++i) {
    int w = Images[i].width(), h = Images[i].height();
    // Width and height have one byte each, in which 0 stands for 256.
    out.append(char(w >= 256 ? 0 : w)).append(char(h >= 256 ? 0 : h)).append(char(0)).append(char(0));
    put16(out, 1);
    put16(out, 32);
    put32(out, uint32_t(bodies[i].size()));
    put32(out, offset);
    offset += uint32_t(bodies[i].size());
  }
  // The bodies must follow in the order of the directory entries, because the offsets were added
  // up in that order.
  for (const QByteArray& b : bodies) out.append(b);
  return out;
}
