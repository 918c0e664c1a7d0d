// A shared library that is no Qt plug-in at all.
extern "C" int ZvPlainLibraryAnswer() { return 7; }
