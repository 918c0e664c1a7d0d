#pragma once
// What the generic tree and view windows share: the form identifier by which a creator
// finds its open window again, and the MDI area the forms are placed in.
#include <cstdint>

class QKeyEvent;
class QMdiArea;
class QMdiSubWindow;
class QObject;
class QWidget;

// Four words given by the window's creator; all zero until it fills them.
struct FormId {
  uint32_t A = 0, B = 0, C = 0, D = 0;
  bool operator==(const FormId&) const = default;
  bool IsZero() const { return !A && !B && !C && !D; }
};

// The MDI area new forms go to: the main window's, or the one a test installed. Null
// when there is none (the creators then report their failure).
QMdiArea* FormArea();
void SetFormArea(QMdiArea* Area);  // null: back to the main window's

// Sets a window title from a narrow text.
void ZvSetWindowTitle(QWidget* Widget, const char* Title);
// Closes the MDI sub-window that holds Form; the result of closing it, false when the
// form is in none.
bool ZvCloseForm(QWidget* Form);

// Columns above 150 become 150; 0 x 0 means 80 x 25.
void NormaliseFormSize(uint32_t* Columns, uint32_t* Rows);
// Called on every resize of a form: when the main window switched the view mode back
// to sub-windows, the form posts itself event 1025 (it then fits its sub-window).
void NoticeViewMode(QObject* Form, uint32_t* Seen);
// Places a new form in the area: its own sub-window at (20, 20), shown.
QMdiSubWindow* AddFormToArea(QMdiArea* Area, QWidget* Form);

// The MDI sub-window that holds Form, or null.
QMdiSubWindow* SubWindowOf(const QWidget* Form);
// Shows a form's sub-window normally and makes it the active one.
void BringFormToFront(QWidget* Form);

// What a key pressed in a form means to its creator: the keys forwarded as Windows
// virtual-key codes (Escape, Tab, Backspace, Return, Delete, Home, End, the arrows,
// Page Up, Page Down, F5), the character keys as their upper-case character, or none.
struct FormKey {
  enum Kind { Other, Virtual, Character } What = Other;
  int Code = 0;
};
FormKey ClassifyFormKey(const QKeyEvent* Event);
