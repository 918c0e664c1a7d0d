#include "UpdateSignature.h"

#include <QProcess>
#include <QSettings>

#include <cstdio>
#include <memory>

#include "Process.h"
#include "ZvPreferences.h"
#include "ZvStore.h"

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

SignatureCheck VerifyInstallerSignature(const QString& Path) {
  QProcess tool;
  tool.setProcessChannelMode(QProcess::MergedChannels);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LC_ALL", "C");
  tool.setProcessEnvironment(env);
  tool.start("osslsigncode", {"verify", "-CAfile", SignerCaFile(), "-in", Path});
  bool started = tool.waitForStarted(10000);
  if (started && !tool.waitForFinished(60000)) {
    tool.kill();
    tool.waitForFinished(2000);
    started = false;
  }
  const bool exitedNormally = started && tool.exitStatus() == QProcess::NormalExit;
  SignatureCheck check = SignatureVerdictOf(Path, exitedNormally, exitedNormally ? tool.exitCode() : -1,
                                            QString::fromLocal8Bit(tool.readAll()));
  std::fputs(check.Line.toLocal8Bit().constData(), stdout);
  std::fflush(stdout);
  return check;
}
