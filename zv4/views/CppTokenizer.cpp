/*
 * Scans one line into tokens whose offsets index the original text, starting from the caller's
 * state and leaving the end state in State, which must be read before the next call overwrites it.
 */
#include "CppTokenizer.h"

#include <QByteArray>

QList<LineToken> CppLineTokenizer::Tokenize(const QString& Text, int StartState) {
  // One byte per character, so that byte positions are character positions.
  const QByteArray bytes = Text.toLatin1();
  CppScanner scanner(bytes.constData(), bytes.constData() + bytes.size(), true);
  uint32_t options = kCppScanKeywords;
  if (QtWords) options |= kCppScanQtWords;
  if (ObjC) options |= kCppScanObjC;
  if (!SkipComments) options |= kCppScanComments;
  scanner.SetOptions(options);
  scanner.SetState(StartState == -1 ? 0 : StartState);

  QList<LineToken> tokens;
  bool inDirective = false;
  for (;;) {
    CppToken t;
    scanner.Scan(&t);
    if (t.Kind == kCppEof) break;
    LineToken token{t.Kind, uint16_t(t.Flags & 3), int32_t(t.Offset), int32_t(t.Length),
                    Text.midRef(int(t.Offset), int(t.Length))};
    // Switched off after each token and on again only after "include" as second token: in
    // "#include <a.h>" the size is 1 at that point, so just the next scan takes "<a.h>" whole.
    scanner.SetOption(kCppScanAngleString, false);
    if ((t.Flags & kCppNewlineBefore) && t.Kind == kCppHash)
      inDirective = true;
    else if (inDirective && tokens.size() == 1 && t.Kind == kCppIdentifier && token.Text == QLatin1String("include"))
      scanner.SetOption(kCppScanAngleString, true);
    tokens.append(token);
  }
  State = scanner.State();
  return tokens;
}
