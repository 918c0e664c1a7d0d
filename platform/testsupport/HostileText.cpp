/*
 * Builds the table of outside texts and the watched folder whose files they name. ResourceTrap
 * writes its files and then watches for opens; Texts puts the files' absolute paths into its rows;
 * after a view has shown a row, Opened tells which files were touched. ShortTexts gives rows with
 * relative names, which need no trap to build.
 */
#include "HostileText.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <set>

namespace hostile {

ResourceTrap::ResourceTrap() {
  // A picture of one grey pixel (Qt opens a file a resource names before it looks at what
  // it holds; a sound picture keeps the decoder quiet).
  static const char kPicture[] = "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x00\x00\x00\x00\x3a\x7e\x9b\x55\x00\x00\x00\x0a\x49\x44\x41\x54\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01\x48\xaf\xa4\x71\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
  // The length is given because the picture holds zero bytes, which would cut a plain C string
  // short; the minus one drops the literal's closing zero.
  Folder.Write("picture.png", std::string(kPicture, sizeof kPicture - 1));
  Folder.Write("page.html", "<html><body>page</body></html>\n");
  Folder.Write("style.css", "body { color: red; }\n");
  // The watch comes after the writes, so the trap's own opens are not reported. Without
  // IN_NONBLOCK the read loop in Opened would wait for the next event instead of ending.
  Watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (Watch >= 0) inotify_add_watch(Watch, Folder.Path().c_str(), IN_OPEN);
}

ResourceTrap::~ResourceTrap() {
  if (Watch >= 0) close(Watch);
}

std::string ResourceTrap::Opened() {
  // Not empty, so a test that expects no opens fails instead of passing unwatched.
  if (Watch < 0) return "(no inotify: cannot tell)";
  // A set, so a file opened several times is named once, and the names come out in sorted order.
  std::set<std::string> names;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = read(Watch, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      // An event on the folder itself has len 0 and no name.
      const std::string name = e->len ? std::string(e->name) : std::string();
      // Other files a test keeps in the folder (a load set's file) may be opened.
      if (name == "picture.png" || name == "page.html" || name == "style.css") names.insert(name);
      // Records vary in size: len counts the name with its zero padding, so a 16-byte header with
      // len 16 moves on by 32.
      at += ssize_t(sizeof(inotify_event) + e->len);
    }
  }
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

std::vector<Text> Texts(const ResourceTrap& Trap) {
  const QString picture = QString::fromStdString(Trap.File("picture.png"));
  const QString page = QString::fromStdString(Trap.File("page.html"));
  const QString style = QString::fromStdString(Trap.File("style.css"));
  auto same = [](std::string What, QString T) {
    // For rows shown just as written; OneLine is worked out from the text, so the row with the
    // line break gets false.
    return Text{std::move(What), T, T, !T.contains('\n')};
  };
  // In the control row each sign is 0x2400 plus the code, so 0x1b becomes 0x241b; 0x7f becomes
  // 0x2421. The literals are split because a hex escape would take a following c or d as another
  // digit.
  std::vector<Text> rows = {
      same("markup", "<b>bold</b> and <i>italic</i> <font color=red>red</font>"),
      same("an image tag in a load set's name", "x<img src=" + picture + ">.hex"),
      same("an image tag with its size", "<img src=\"" + picture + "\" width=20000 height=20000>"),
      same("a link to a page", "<a href=\"file://" + page + "\">open me</a>"),
      same("a style sheet and a background", "<link rel=stylesheet href=\"" + style +
                                                 "\"><p style=\"background-image: url(" + picture + ")\">styled</p>"),
      same("character references", "&lt;b&gt; &amp; &#60;img&#62; &nbsp;"),
      same("a table", "<table><tr><td>cell</td></tr></table>"),
      same("a rich-text start", "<qt>rich</qt>"),
      same("a tag after a line break", "first line\n<img src=" + picture + ">"),
      {"control characters", QString::fromUtf16(u"a\x1b[31mb\x07\r\x08" u"c\x7f" u"d"),
       QString::fromUtf16(u"a\u241b[31mb\u2407\u240d\u2408c\u2421d"), true},
      {"a directional override", QString::fromUtf16(u"report\u202Egpj.exe"),
       QString::fromUtf16(u"report\ufffdgpj.exe"), true},
  };
  return rows;
}

std::vector<Text> ShortTexts() {
  auto same = [](std::string What, QString T) { return Text{std::move(What), T, T, true}; };
  return {
      same("an image tag", "x<img src=picture.png>"),
      same("a link", "<a href=page.html>go</a>"),
      same("markup and a reference", "<b>bold</b>&amp;"),
      {"control characters", QString::fromUtf16(u"a\x1b[31mb\x7f"), QString::fromUtf16(u"a\u241b[31mb\u2421"), true},
      {"a directional override", QString::fromUtf16(u"p\u202Eq"), QString::fromUtf16(u"p\ufffdq"), true},
  };
}

}  // namespace hostile
