#pragma once
// The installer's signature: checked with "osslsigncode verify" against one pinned
// certificate authority (the setting "Update/SignerCaFile" of the per-user store; by
// default "Zv4UpdateCa.pem" beside the program). Only a signature that chains to that
// authority and whose digest matches the file counts.
#include <QString>

// The pinned authority's certificate file.
QString SignerCaFile();

enum class SignatureVerdict { Verified, NotSigned, BadDigest, NotTrusted, CheckFailed, NotBound };
struct SignatureCheck {
  SignatureVerdict Verdict = SignatureVerdict::CheckFailed;
  QString Line;  // the line written to the standard output for the record
  bool Valid() const { return Verdict == SignatureVerdict::Verified; }
};
// Runs the check of the file at Path (waits for the tool) and writes its line to the
// standard output, naming the file as Shown (Path when empty).
SignatureCheck VerifyInstallerSignature(const QString& Path, const QString& Shown = QString());
// The verdict of the tool's exit code and output (the path only names the file).
SignatureCheck SignatureVerdictOf(const QString& Path, bool Started, int ExitCode, const QString& Output);

// What ties a signed installer to the offer besides its signature. The signature covers
// the script up to the signature block that osslsigncode appends ("# SIG # Begin
// signature block" to "# SIG # End signature block"); anything after that block is not
// signed, so the installer must end with it (a line break at most). The signed part names
// the installer's version in one line "# Zv4 <version> installer", which must be the
// version the update list offered (compared as version values). The signed part must be
// valid UTF-8: the signature covers its UTF-16 form, where any byte that is not UTF-8
// reads the same. Empty when all of this holds, else the reason in one line.
QString InstallerBindingError(const QByteArray& Content, const QString& OfferedVersion);
