#include "UpdateSignature.h"

#include <QProcess>
#include <QRegularExpression>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "Process.h"
#include "ProgramStart.h"
#include "UpdateList.h"
#include "ZvPreferences.h"
#include "ZvStore.h"

namespace {
// Well-formed UTF-8: no stray or missing continuation byte, no overlong form, no encoded
// surrogate, nothing above U+10FFFF.
bool IsUtf8(const QByteArray& Text) {
  const auto* p = reinterpret_cast<const unsigned char*>(Text.constData());
  const auto* const stop = p + Text.size();
  while (p < stop) {
    const unsigned lead = *p++;
    if (lead < 0x80) continue;
    int more;
    uint32_t code, least;
    if ((lead & 0xE0) == 0xC0) {
      more = 1, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      more = 2, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      more = 3, code = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (stop - p < more) return false;
    for (; more > 0; --more, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      code = code << 6 | (*p & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
  }
  return true;
}
}  // namespace

QString SignerCaFile() {
  const QString shipped = QString::fromStdString(ExecutableDir()) + "/Zv4UpdateCa.pem";
  return OpenUserStore(kStoreOrganization)->value("Update/SignerCaFile", shipped).toString();
}

SignatureCheck SignatureVerdictOf(const QString& Path, bool Started, int ExitCode, const QString& Output) {
  SignatureCheck check;
  const QString quoted = "\"" + Path + "\"";
  if (!Started) {
    check.Verdict = SignatureVerdict::CheckFailed;
    check.Line = "An unknown error occurred trying to verify the signature of the " + quoted + " file.\n";
  } else if (ExitCode == 0 && Output.contains("Signature verification: ok") && !Output.contains("MISMATCH")) {
    check.Verdict = SignatureVerdict::Verified;
    check.Line = "The file " + quoted + " is signed and the signature was verified.\n";
  } else if (Output.contains("Unable to extract existing signature") || Output.contains("No signature found")) {
    check.Verdict = SignatureVerdict::NotSigned;
    check.Line = "The file " + quoted + " is not signed.\n";
  } else if (Output.contains("MISMATCH")) {
    check.Verdict = SignatureVerdict::BadDigest;
    check.Line = "Error is: 0x80096010.\n";  // the digest does not match the file
  } else if (Output.contains("Signature verification: failed")) {
    check.Verdict = SignatureVerdict::NotTrusted;
    check.Line = "The signature is present, but not trusted.\n";
  } else {
    check.Verdict = SignatureVerdict::CheckFailed;
    check.Line = "An unknown error occurred trying to verify the signature of the " + quoted + " file.\n";
  }
  return check;
}

SignatureCheck VerifyInstallerSignature(const QString& Path, const QString& Shown) {
  QProcess tool;
  tool.setProcessChannelMode(QProcess::MergedChannels);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LC_ALL", "C");
  tool.setProcessEnvironment(env);
  tool.start("osslsigncode", {"verify", "-CAfile", SignerCaFile(), "-in", Path});
  bool started = tool.waitForStarted(10000);
  // A minute at most, in short steps, so that an ending of the session (an end request)
  // stops the check and its tool instead of waiting the minute out.
  bool finished = false;
  for (int waited = 0; started && !finished && waited < 60000 && !PlatformEndPending(); waited += 100)
    finished = tool.waitForFinished(100) || tool.state() == QProcess::NotRunning;
  if (started && !finished) {
    tool.kill();
    tool.waitForFinished(2000);
    started = false;
  }
  const bool exitedNormally = started && tool.exitStatus() == QProcess::NormalExit;
  SignatureCheck check = SignatureVerdictOf(Shown.isEmpty() ? Path : Shown, exitedNormally, exitedNormally ? tool.exitCode() : -1,
                                            QString::fromLocal8Bit(tool.readAll()));
  std::fputs(check.Line.toLocal8Bit().constData(), stdout);
  std::fflush(stdout);
  return check;
}

QString InstallerBindingError(const QByteArray& Content, const QString& OfferedVersion) {
  static const QByteArray begin = "# SIG # Begin signature block", end = "# SIG # End signature block";
  const int first = Content.indexOf(begin), last = Content.lastIndexOf(end);
  if (first < 0 || last < first) return "The installer has no signature block.";
  if (Content.indexOf(begin, first + 1) >= 0) return "The installer holds more than one signature block.";
  const QByteArray after = Content.mid(last + end.size());
  if (!after.isEmpty() && after != "\n" && after != "\r\n") return "The installer holds data after its signature block.";
  // The signing tool hashes the script's UTF-16 form, in which every byte that is not
  // UTF-8 reads as the same replacement character: such bytes could be changed without
  // touching the signature, so the signed part must be UTF-8 throughout.
  if (!IsUtf8(Content.left(last + end.size()))) return "The installer's signed part is not valid UTF-8.";
  static const QRegularExpression versionLine("^# Zv4 (\\S+) installer\\r?$", QRegularExpression::MultilineOption);
  QString named, why;
  uint32_t value = 0, offered = 0;
  for (auto it = versionLine.globalMatch(QString::fromLatin1(Content.left(first))); it.hasNext();) {
    const QString version = it.next().captured(1);
    uint32_t v = 0;
    // A version out of range, or no number at all, binds the installer to nothing.
    if (!ReadVersionValue(version, &v, &why)) return why;
    if (v == 0) return QString("The installer names no valid version: %1.").arg(version);
    if (!named.isEmpty() && v != value) return "The installer names more than one version.";
    named = version;
    value = v;
  }
  if (named.isEmpty()) return "The installer names no version.";
  if (!ReadVersionValue(OfferedVersion, &offered, &why)) return why;
  if (value != offered)
    return QString("The installer is version %1, not the offered version %2.").arg(named, OfferedVersion);
  return {};
}
