#pragma once
// The suite's pictures (":/B0_Go.ico" and the others): a program or plug-in that shows them
// calls ZvInitResources once before its first window; calling it again does nothing.
void ZvInitResources();
