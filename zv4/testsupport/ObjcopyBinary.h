#pragma once
// The outside oracle of the load tests: the bytes `arm-none-eabi-objcopy -O binary` makes
// of an ELF file (empty when the tool is missing or fails). Folder takes the output file.
#include <QProcess>
#include <QString>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<uint8_t> ObjcopyBinary(const std::string& Elf, const std::string& Folder) {
  const std::string out = Folder + "/objcopy.bin";
  QProcess p;
  p.start("arm-none-eabi-objcopy", {"-O", "binary", QString::fromStdString(Elf), QString::fromStdString(out)});
  if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
  std::ifstream f(out, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
