#pragma once
// The installer's signature: checked with "osslsigncode verify" against one pinned
// certificate authority (the setting "Update/SignerCaFile" of the per-user store; by
// default "Zv4UpdateCa.pem" beside the program). Only a signature that chains to that
// authority and whose digest matches the file counts.
#include <QString>

// The pinned authority's certificate file.
QString SignerCaFile();

enum class SignatureVerdict { Verified, NotSigned, BadDigest, NotTrusted, CheckFailed };
struct SignatureCheck {
  SignatureVerdict Verdict = SignatureVerdict::CheckFailed;
  QString Line;  // the line written to the standard output for the record
  bool Valid() const { return Verdict == SignatureVerdict::Verified; }
};
// Runs the check (waits for the tool) and writes its line to the standard output.
SignatureCheck VerifyInstallerSignature(const QString& Path);
// The verdict of the tool's exit code and output (the path only names the file).
SignatureCheck SignatureVerdictOf(const QString& Path, bool Started, int ExitCode, const QString& Output);
