#pragma once
// The watch format editor ("Edit Watch Format"): a modal dialog that shows one watch text
// and rewrites its option part (Part of the watch grammar after the first comma) as the
// user picks format, element size, count, pointer size and scope channel.
#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
struct ZvWatchEntry;

class ZvWatchEditWindow : public QDialog {
  Q_OBJECT
 public:
  explicit ZvWatchEditWindow(QWidget* Parent = nullptr);

  QLineEdit* SymbolEdit;
  QRadioButton *HexButton, *UnsignedButton, *SignedButton, *BinaryButton, *StringButton;
  QRadioButton *Item8Button, *Item16Button, *Item32Button;
  QSpinBox* RepeatSpin;
  QCheckBox* PointerCheckBox;
  QRadioButton *Pointer2Button, *Pointer3Button, *Pointer4Button;
  QCheckBox* KandrisCheckBox;
  QLabel* ChannelLabel;
  QSpinBox* ChannelSpin;

  // The controls from SymbolEdit's text (the text itself unchanged).
  void FillFromText();
  // SymbolEdit's text cut at its first comma, with the options of the controls.
  void BuildOptions();

 public slots:
  void done(int Result) override;
  void on_OkButton_clicked();
  void on_CloseButton_clicked();
  void on_ResetButton_clicked();
  void on_PointerCheckBox_clicked(bool Checked);
  void on_KandrisCheckBox_clicked(bool Checked);
};

// Runs the dialog on the entry's text: 1 (OK, the entry holds the edited text) or 0.
int EditWatchFormat(ZvWatchEntry* Entry);
// Seam for tests: called with the dialog before it runs modally; when it answers a result
// (0 or 1), the dialog does not run and that result counts.
extern int (*WatchEditDriver)(ZvWatchEditWindow* Dialog);
