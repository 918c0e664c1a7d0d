#pragma once
// Widget helpers shared by the windows and dialogs of Zv4.
#include <QIcon>

class QObject;

// Every layout below Root (Root included) whose margins exceed Margin or whose spacing
// exceeds Spacing gets all four margins Margin and, when its spacing is above 0,
// the spacing Spacing.
void CompactLayouts(QObject* Root, int Margin, int Spacing);
// The icon of a source file by language: 0 assembler, 1 C, 5 and 6 C++, else blank.
QIcon SourceFileIcon(int Language);
const char* SourceFileIconName(int Language);
// Lets pending events of the GUI thread run, user input excluded.
void ZvProcessEvents();
// Installs the error-box and internal-error presenters that show message boxes.
void InstallMessageBoxPresenters();
