// Text of any shape in the views that show outside text: a log that is one long line
// opened in the crash-log window as ".catf" opens it (the window's analysis of it
// included), and the same number of bytes printed into the output window in prints of
// 511 bytes without a line end. Printed: the time until each window is drawn, the time
// `wc -l` takes to read the same file (an outside tool that only reads it), and the ratio.
//   bench_textview [--log FILE] [--rounds N]
// Without --log a log of 5 MB, one line, is made in a private temporary folder; a FILE
// that cannot be read, or a `wc` that cannot be run, ends the bench with a message.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CrashLogWindow.h"
#include "ZvOutputWindow.h"

namespace {
double Seconds(std::chrono::steady_clock::time_point From) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - From).count();
}

// The wall time of `wc -l FILE` (output to /dev/null); negative when it did not run.
double WcSeconds(const std::string& File) {
  const auto from = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (!std::freopen("/dev/null", "w", stdout)) _exit(127);
    execlp("wc", "wc", "-l", File.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return Seconds(from);
}
}  // namespace

int main(int argc, char** argv) {
  std::string log;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--log") && i + 1 < argc) {
      log = argv[++i];
    } else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_textview [--log FILE] [--rounds N]\n");
      return 2;
    }
  }
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QTemporaryDir folder;
  if (!folder.isValid()) {
    std::fprintf(stderr, "bench_textview: no temporary folder\n");
    return 1;
  }
  if (log.empty()) {
    log = folder.filePath("one-line.log").toStdString();
    QFile out(QString::fromStdString(log));
    std::string line = "12:00:00.000 [ ";
    line.resize(5u << 20, 'A');
    if (!out.open(QIODevice::WriteOnly) || out.write(line.data(), qint64(line.size())) != qint64(line.size())) {
      std::fprintf(stderr, "bench_textview: cannot write %s\n", log.c_str());
      return 1;
    }
  }
  struct stat st {};
  if (stat(log.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "bench_textview: %s: %s\n", log.c_str(), std::strerror(errno ? errno : EINVAL));
    return 1;
  }
  const std::string report = folder.filePath("report.txt").toStdString();

  double window = 0, output = 0, wc = 0, outputLines = 0;
  for (int r = 0; r < rounds; ++r) {
    auto from = std::chrono::steady_clock::now();
    {
      ZvCrashLogWindow crash(nullptr);
      crash.resize(800, 600);
      crash.AnalyseFiles(QString::fromStdString(log), QString::fromStdString(report));
      crash.grab();
      QCoreApplication::processEvents();
    }
    const double w = Seconds(from);

    // The file's size in prints of 511 bytes (Piece) into a fresh output window, drawn.
    auto print = [&](const QString& Piece) {
      const auto start = std::chrono::steady_clock::now();
      ZvOutputWindow view;
      view.resize(800, 400);
      view.show();
      for (qint64 n = 0; n < qint64(st.st_size); n += 511) view.AppendText(Piece, false);
      view.AppendText("\n", false);
      view.grab();
      QCoreApplication::processEvents();
      return Seconds(start);
    };
    const double o = print(QString(511, 'p'));
    const double lines = print(QString(510, 'p') + "\n");
    const double c = WcSeconds(log);
    if (c < 0) {
      std::fprintf(stderr, "bench_textview: wc -l %s did not run\n", log.c_str());
      return 1;
    }
    if (r == 0 || w < window) window = w;
    if (r == 0 || o < output) output = o;
    if (r == 0 || lines < outputLines) outputLines = lines;
    if (r == 0 || c < wc) wc = c;
  }
  const double mb = double(st.st_size) / (1 << 20);
  std::printf("log of %.1f MB (%s)\n", mb, log.c_str());
  std::printf("crash-log window, read, analysed and drawn: %8.3f s  (wc -l: %.3f s, ratio %.1f)\n", window, wc,
              window / wc);
  std::printf("output window, %.1f MB in prints of 511 bytes:  %8.3f s  (wc -l: %.3f s, ratio %.1f)\n", mb, output,
              wc, output / wc);
  std::printf("  the same prints, each a line of its own:   %8.3f s  (ratio to one line %.2f)\n", outputLines,
              output / outputLines);
  return 0;
}
