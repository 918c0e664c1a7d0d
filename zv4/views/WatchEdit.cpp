/*
 * Edits the options of one watch text through a dialog whose result is the text in SymbolEdit; the
 * buttons and spin boxes are only a view of it. FillFromText parses the text and sets the
 * controls, and BuildOptions goes the other way whenever the user changes one. EditWatchFormat
 * copies the entry's text in, runs the dialog and copies the text back only when the result is 1.
 * The two directions must not trigger each other, so the choice of signals and the blocked spin
 * boxes matter.
 */
#include "WatchEdit.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cstring>

#include "WatchTable.h"
#include "ZvPreferences.h"

int (*WatchEditDriver)(ZvWatchEditWindow* Dialog) = nullptr;

namespace {
// Radio buttons with the same parent exclude one another, so Parent has to be the group box:
// format, item size and pointer size are then three separate choices.
QRadioButton* Radio(QLayout* L, const char* Name, const char* Text, QWidget* Parent) {
  auto* b = new QRadioButton(Text, Parent);
  b->setObjectName(Name);
  L->addWidget(b);
  return b;
}
}  // namespace

// Builds all controls first and connects them last. BuildOptions reads nearly every control, so a
// signal sent during construction, such as a spin box moving from 0 to 1 in setRange, must not
// reach it yet.
ZvWatchEditWindow::ZvWatchEditWindow(QWidget* Parent) : QDialog(Parent) {
  setObjectName("ZvWatchEdit");
  setWindowTitle("Edit Watch Format");
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setModal(true);
  setSizeGripEnabled(true);
  resize(514, 195);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 6);
  outer->setSpacing(3);
  auto* left = new QVBoxLayout;
  left->setSpacing(3);
  auto* symbolRow = new QHBoxLayout;
  auto* symbolLabel = new QLabel("Symbol:", this);
  symbolLabel->setObjectName("SymbolLabel");
  SymbolEdit = new QLineEdit(this);
  SymbolEdit->setObjectName("SymbolEdit");
  // The text can be changed only through the controls, which keeps both in step.
  SymbolEdit->setReadOnly(true);
  SymbolEdit->setFont(ZvPreferences.TextFont);
  symbolRow->addWidget(symbolLabel);
  symbolRow->addWidget(SymbolEdit);
  left->addLayout(symbolRow);
  auto* groups = new QHBoxLayout;
  auto group = [&](const char* Name, const char* Title) {
    auto* g = new QGroupBox(Title, this);
    g->setObjectName(Name);
    auto* l = new QVBoxLayout(g);
    l->setContentsMargins(6, 6, 6, 6);
    l->setSpacing(3);
    groups->addWidget(g);
    return g;
  };
  QGroupBox* format = group("FormatGroup", "Format");
  HexButton = Radio(format->layout(), "HexButton", "Hex", format);
  UnsignedButton = Radio(format->layout(), "UnsignedButton", "Unsigned", format);
  SignedButton = Radio(format->layout(), "SignedButton", "Signed", format);
  BinaryButton = Radio(format->layout(), "BinaryButton", "Binary", format);
  StringButton = Radio(format->layout(), "StringButton", "String", format);
  HexButton->setChecked(true);
  QGroupBox* items = group("ItemGroup", "Item Size");
  Item8Button = Radio(items->layout(), "Item8Button", "8-bit", items);
  Item16Button = Radio(items->layout(), "Item16Button", "16-bit", items);
  Item32Button = Radio(items->layout(), "Item32Button", "32-bit", items);
  Item8Button->setChecked(true);
  auto* repeatLabel = new QLabel("Repeat:", items);
  repeatLabel->setObjectName("RepeatLabel");
  RepeatSpin = new QSpinBox(items);
  RepeatSpin->setObjectName("RepeatSpin");
  RepeatSpin->setRange(1, 1000);
  items->layout()->addWidget(repeatLabel);
  items->layout()->addWidget(RepeatSpin);
  QGroupBox* pointer = group("PointerGroup", "Pointer");
  PointerCheckBox = new QCheckBox("Pointer", pointer);
  PointerCheckBox->setObjectName("PointerCheckBox");
  pointer->layout()->addWidget(PointerCheckBox);
  Pointer2Button = Radio(pointer->layout(), "Pointer2Button", "2 bytes", pointer);
  Pointer3Button = Radio(pointer->layout(), "Pointer3Button", "3 bytes", pointer);
  Pointer4Button = Radio(pointer->layout(), "Pointer4Button", "4 bytes", pointer);
  Pointer4Button->setChecked(true);
  QGroupBox* kandris = group("KandrisGroup", "Kandris");
  KandrisCheckBox = new QCheckBox("Enable", kandris);
  KandrisCheckBox->setObjectName("KandrisCheckBox");
  ChannelLabel = new QLabel("Channel:", kandris);
  ChannelLabel->setObjectName("ChannelLabel");
  ChannelSpin = new QSpinBox(kandris);
  ChannelSpin->setObjectName("ChannelSpin");
  // Channels count from 1 here; a parsed channel of 0 means none and is shown by the check box
  // instead.
  ChannelSpin->setRange(1, 4);
  kandris->layout()->addWidget(KandrisCheckBox);
  kandris->layout()->addWidget(ChannelLabel);
  kandris->layout()->addWidget(ChannelSpin);
  left->addLayout(groups);
  outer->addLayout(left);
  auto* buttons = new QVBoxLayout;
  buttons->setSpacing(3);
  auto button = [&](const char* Name, const char* Text) {
    auto* b = new QPushButton(Text, this);
    b->setObjectName(Name);
    // Without this a push button in a dialog can become the default one, and Enter in a spin box
    // would press it.
    b->setAutoDefault(false);
    buttons->addWidget(b);
    return b;
  };
  QPushButton* ok = button("OkButton", "OK");
  QPushButton* close = button("CloseButton", "Close");
  QPushButton* reset = button("ResetButton", "Reset");
  buttons->addStretch();
  outer->addLayout(buttons);

  connect(ok, &QPushButton::clicked, this, &ZvWatchEditWindow::on_OkButton_clicked);
  connect(close, &QPushButton::clicked, this, &ZvWatchEditWindow::on_CloseButton_clicked);
  connect(reset, &QPushButton::clicked, this, &ZvWatchEditWindow::on_ResetButton_clicked);
  // The signal is clicked and not toggled, because setChecked does not send clicked: FillFromText
  // can set these buttons without starting BuildOptions.
  for (QRadioButton* b : {HexButton, UnsignedButton, SignedButton, BinaryButton, StringButton, Item8Button,
                          Item16Button, Item32Button, Pointer2Button, Pointer3Button, Pointer4Button})
    connect(b, &QRadioButton::clicked, this, [this] { BuildOptions(); });
  // A spin box sends valueChanged for setValue as well, which is why FillFromText has to block the
  // signals of both.
  connect(RepeatSpin, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] { BuildOptions(); });
  connect(ChannelSpin, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] { BuildOptions(); });
  connect(PointerCheckBox, &QCheckBox::clicked, this, &ZvWatchEditWindow::on_PointerCheckBox_clicked);
  connect(KandrisCheckBox, &QCheckBox::clicked, this, &ZvWatchEditWindow::on_KandrisCheckBox_clicked);
}

// Parses into a local entry, so the caller's entry keeps its fields while the dialog is open.
void ZvWatchEditWindow::FillFromText() {
  ZvWatchEntry copy;
  const QByteArray text = SymbolEdit->text().toLocal8Bit();
  std::strncpy(copy.Text, text.constData(), kWatchTextMax);
  ParseWatch(&copy, 2);
  // The controls take the entry's options without rewriting the text.
  QSignalBlocker b1(RepeatSpin), b2(ChannelSpin);
  // PointerMode is 0 for no pointer, otherwise '*' for 2 bytes, '#' for 3 and the 4-byte button
  // for the rest. With 0 the 4-byte button is selected but disabled, ready for when the box is
  // ticked.
  PointerCheckBox->setChecked(copy.PointerMode != 0);
  for (QRadioButton* b : {Pointer2Button, Pointer3Button, Pointer4Button}) b->setEnabled(copy.PointerMode != 0);
  (copy.PointerMode == '#' ? Pointer3Button : copy.PointerMode == '*' ? Pointer2Button : Pointer4Button)
      ->setChecked(true);
  (copy.ItemSize == 'l' ? Item32Button : copy.ItemSize == 'w' ? Item16Button : Item8Button)->setChecked(true);
  // The format and channel controls still show their former state here. If this sent its signal,
  // BuildOptions would write that state over the text just parsed.
  RepeatSpin->setValue(int(copy.Repeat));
  (copy.Format == 'b'   ? BinaryButton
   : copy.Format == 'c' ? StringButton
   : copy.Format == 'd' ? SignedButton
   : copy.Format == 'u' ? UnsignedButton
                        : HexButton)
      ->setChecked(true);
  KandrisCheckBox->setChecked(copy.Channel != 0);
  ChannelLabel->setEnabled(copy.Channel != 0);
  ChannelSpin->setEnabled(copy.Channel != 0);
  // The spin box cannot show 0, so an entry without a channel shows a disabled 1, which
  // BuildOptions leaves out while the box is not ticked.
  ChannelSpin->setValue(copy.Channel ? int(copy.Channel) : 1);
}

// Writes the options in a fixed order: pointer, count, item size, format, channel. A 2-byte
// pointer, count 4, 16-bit, signed and channel 2 give ",*4wdg2". No pointer, count 1, 8-bit, Hex
// and no channel are the defaults and add nothing.
void ZvWatchEditWindow::BuildOptions() {
  QString options = ",";
  if (PointerCheckBox->isChecked())
    options += Pointer2Button->isChecked() ? "*" : Pointer3Button->isChecked() ? "#" : "@";
  if (RepeatSpin->value() > 1) options += QString::number(RepeatSpin->value());
  if (Item32Button->isChecked()) options += "l";
  else if (Item16Button->isChecked()) options += "w";
  if (BinaryButton->isChecked()) options += "b";
  else if (UnsignedButton->isChecked()) options += "u";
  else if (SignedButton->isChecked()) options += "d";
  else if (StringButton->isChecked()) options += "c";
  if (KandrisCheckBox->isChecked()) options += QString::asprintf("g%u", unsigned(ChannelSpin->value()));
  // Everything after the first comma is replaced, not merged: "Buf,2u" becomes "Buf,2d" when
  // Signed is picked.
  QString text = SymbolEdit->text().section(',', 0, 0);
  // A size of 1 is the lone comma, so with all defaults the text stays bare.
  if (options.size() > 1) text += options;
  SymbolEdit->setText(text);
}

void ZvWatchEditWindow::done(int Result) { QDialog::done(Result); }
void ZvWatchEditWindow::on_OkButton_clicked() { done(1); }
void ZvWatchEditWindow::on_CloseButton_clicked() { done(0); }

// Cuts the options off first and then refills the controls, so they show what the parser makes of
// the bare text. The entry itself changes only after OK.
void ZvWatchEditWindow::on_ResetButton_clicked() {
  SymbolEdit->setText(SymbolEdit->text().section(',', 0, 0));
  FillFromText();
}

void ZvWatchEditWindow::on_PointerCheckBox_clicked(bool Checked) {
  PointerCheckBox->setChecked(Checked);
  // The size chosen earlier stays selected while disabled, so ticking the box again brings the
  // same pointer option back.
  for (QRadioButton* b : {Pointer2Button, Pointer3Button, Pointer4Button}) b->setEnabled(Checked);
  BuildOptions();
}

void ZvWatchEditWindow::on_KandrisCheckBox_clicked(bool Checked) {
  KandrisCheckBox->setChecked(Checked);
  ChannelLabel->setEnabled(Checked);
  ChannelSpin->setEnabled(Checked);
  // Comes last because it reads the check box set above; without the tick the "g" option goes,
  // though the spin box keeps its number.
  BuildOptions();
}

int EditWatchFormat(ZvWatchEntry* Entry) {
  auto* dialog = new ZvWatchEditWindow;
  dialog->SymbolEdit->setText(QString::fromLocal8Bit(Entry->Text));
  dialog->FillFromText();
  // A driver that answers a negative number has only prepared the dialog, which then runs as
  // usual.
  int result = WatchEditDriver ? WatchEditDriver(dialog) : -1;
  if (result < 0) result = dialog->exec();
  if (result == 1) {
    // The byte array needs a name: it owns the characters that strncpy reads on the next line.
    const QByteArray text = dialog->SymbolEdit->text().toLocal8Bit();
    std::strncpy(Entry->Text, text.constData(), kWatchTextMax);
    // strncpy writes no terminator when the text fills the limit, so a longer text is cut at
    // kWatchTextMax and closed here. Only Text changes; the entry's parsed fields follow when the
    // caller parses it again.
    Entry->Text[kWatchTextMax] = 0;
  }
  dialog->deleteLater();
  // Closing the dialog by Esc or its frame gives 0 like the Close button, and any result other
  // than 1 counts as no change.
  return result == 1 ? 1 : 0;
}
