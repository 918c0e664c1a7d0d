// Zv4, the debugger.
#include "ZvMain.h"

int main(int argc, char** argv) { return ZvMain(argc, argv); }
