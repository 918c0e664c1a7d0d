#pragma once
// The generic line-oriented text window: a list of text lines in an MDI sub-window,
// either appended like a log (list mode) or rewritten in place on every poll (refresh
// mode), with colour bytes inside the text. Listings, chip views and the windows that
// plug-ins open through the host table build on it. The view API writes to one view at
// a time, CurrentView.
#include <QColor>
#include <QListWidget>
#include <QStyledItemDelegate>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "ZvForms.h"

class QMdiSubWindow;
class ZvViewForm;

using ViewPollFn = void (*)(void* UserData, int Code);
using ViewKeyFn = void (*)(void* UserData, int Key);

constexpr uint32_t kViewLineChars = 199;

// One line buffer: the length, then 199 characters and a terminator.
struct ViewLine {
  uint32_t Length;
  char Text[kViewLineChars + 1];
};
static_assert(sizeof(ViewLine) == 204);

// A piece of a refresh line as it is painted: the text and its colour (invalid: the
// painter's own pen).
struct ViewRun {
  std::string Text;
  QColor Colour;
  bool operator==(const ViewRun&) const = default;
};
// Splits a line buffer at its colour bytes: 0x15 and 0xFD red, 0x16 a blank and then red
// (inside a coloured word: the end of the word), 0xFA dark green, 0xFB blue, 0xFC yellow,
// 0xFE dark magenta, 0xFF cyan. A coloured word runs up to and including the first blank
// after a non-blank character.
std::vector<ViewRun> SplitViewRuns(const char* Text, uint32_t Length);

class ZvViewList : public QListWidget {
  Q_OBJECT
 public:
  ZvViewList(ZvViewForm* Form, QWidget* Parent);

 protected:
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  ZvViewForm* Form;
};

class ZvViewDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  ZvViewDelegate(ZvViewForm* Form, QObject* Parent);
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;

 private:
  ZvViewForm* Form;
};

class ZvViewForm : public QWidget {
  Q_OBJECT
 public:
  ZvViewForm(uint32_t UserDataSize, ViewPollFn OnPoll, ViewKeyFn OnKey);
  ~ZvViewForm() override;

  ZvViewList* List;
  uint32_t ViewModeSeen;
  uint32_t Columns = 80, Rows = 25;
  QMdiSubWindow* SubWindow = nullptr;
  FormId Id;
  ViewPollFn OnPoll;
  ViewKeyFn OnKey;
  std::vector<ViewLine> Lines;
  uint32_t CurrentLine = 0;
  std::vector<uint8_t> UserData;  // empty for size 0

  uint32_t LineCount() const { return uint32_t(Lines.size()); }
  void* UserDataPtr() { return UserData.empty() ? nullptr : UserData.data(); }
  bool RefreshMode() const { return OnPoll != nullptr; }

  void SetSize(uint32_t Columns, uint32_t Rows, uint32_t LineCount);
  void Clear();
  ViewLine* Home();
  void Print(const char* Text);
  void NewLine();
  void ScrollBy(int Rows);
  void Move(int X, int Y);

  // The poll callback of a refresh view (the poll list calls it with the form).
  static void Refresh(void* Form, int Code);
  // Calls OnKey with CurrentView set to this form.
  void CallKey(int Key);
  // Key handling of the list.
  void HandleKey(QKeyEvent* Event);

 protected:
  void resizeEvent(QResizeEvent* Event) override;
  void customEvent(QEvent* Event) override;

 private:
  void FitSubWindow();
};

// The view the view API writes to: set by ViewCreate and ViewFind, and around every
// callback of a view; null otherwise.
extern ZvViewForm* CurrentView;

// Creates a view in the MDI area with a user-data block of that size, makes it the
// current view and returns its user data (a valid address also for size 0); null when
// no view could be made (the caller prints "ViewCreate failed.\n").
void* ViewCreate(uint32_t UserDataSize, ViewPollFn OnPoll, ViewKeyFn OnKey);
// The user data of the open view with that Id, brought to the front and made the
// current view; else null.
void* ViewFind(uint32_t A, uint32_t B, uint32_t C, uint32_t D);
bool ViewActivate(uint32_t A, uint32_t B, uint32_t C, uint32_t D);
int ViewFormCount();

// The view API of the plug-in host table: each acts on the current view and does
// nothing without one.
void HostViewSetTitle(const char* Text);
void HostViewSetSize(uint32_t Columns, uint32_t Rows, uint32_t Lines);
void HostViewMove(int X, int Y);
void HostViewClear();
void HostViewHome();
int HostViewLineLength();
void HostViewScroll(int Rows);
void HostViewPrint(const char* Text);
void HostViewNewLine();
void HostViewSetId(uint32_t A, uint32_t B, uint32_t C, uint32_t D);
