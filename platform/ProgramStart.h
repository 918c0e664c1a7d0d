#pragma once
// What every program of the suite does first, before anything else runs. Plain POSIX, so
// that the programs without Qt take it too.

// A write past the file-size limit (ulimit -f) fails with EFBIG, and the writer's own
// failure line says so, instead of the signal that would end the program without a word.
void PlatformProgramStart();
