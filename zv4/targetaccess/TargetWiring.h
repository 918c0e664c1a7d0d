#pragma once
// The start-up entries of the target layer as the frame calls them: each first puts the
// target layer together with the rest of Zv4 (WireTargetModules), then does its work.
void ConnectTargetWired();
void SelectCpuModuleWired();
// The components of this build installed (the debug and CPU modules among them), the
// symbol services, the poll list's link test and the breakpoint table of "Zv4.ini".
void WireTargetModules();
