#pragma once
// Text from outside the program (symbol names from ELF files, probe port names, file
// names) shown in HTML output: every such text goes through ZvHtmlEscape, inside an
// attribute as well as between tags, so it always reads as the text it is.
#include <QString>
#include <string>
#include <string_view>

// & < > " ' as character references; everything else as it is (UTF-8 stays UTF-8).
std::string ZvHtmlEscape(std::string_view Text);
inline std::string ZvHtmlEscape(const char* Text) { return ZvHtmlEscape(std::string_view(Text)); }
inline std::string ZvHtmlEscape(const std::string& Text) { return ZvHtmlEscape(std::string_view(Text)); }
QString ZvHtmlEscape(const QString& Text);
// A tool tip that always shows Text as it is: Qt shows a tip whose first line holds
// something like a tag as rich text, so outside text goes in as an escaped paragraph
// (line breaks kept). Empty stays empty (no tip).
QString ZvTextTip(const QString& Text);
