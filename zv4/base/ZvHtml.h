#pragma once
// Text from outside the program (symbol names from ELF files, probe port names, file
// names) shown in HTML output: every such text goes through ZvHtmlEscape, inside an
// attribute as well as between tags, so it always reads as the text it is. The one
// escape is the platform's (OutsideText.h); tool tips, labels and text views take such
// text through OutsideTextView.h.
#include "OutsideText.h"
