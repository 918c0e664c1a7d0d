#pragma once
// The jump dialog ("Move cursor to..."): an address expression moves the cursor of the
// debug views there, as a stop would (event 1014 to the main window). One dialog for the
// program run, so that its history (the 15 newest expressions, newest first, under an
// empty entry) survives from one use to the next; Return and OK both record the text.
// GUI thread only.
#include <QComboBox>
#include <QDialog>

class QDialogButtonBox;

class ZvJumpCombo : public QComboBox {
 public:
  using QComboBox::QComboBox;

 protected:
  // Tab is consumed: it neither moves the focus nor does anything else.
  bool event(QEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
};

class ZvJumpWindow : public QDialog {
  Q_OBJECT
 public:
  explicit ZvJumpWindow(QWidget* Parent);
  ~ZvJumpWindow() override;
  // The typed texts, newest first, below the empty entry.
  QStringList History() const;
  ZvJumpCombo* Combo;
  QDialogButtonBox* Buttons;

 public slots:
  void returnPressed();

 private:
  void UpdateHistory(const QString& Text);
};

// Creates the dialog at the first call and runs it modally; the dialog's result.
int OpenJumpWindow();
ZvJumpWindow* JumpWindow();
