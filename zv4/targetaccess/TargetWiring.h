#pragma once
// The components of this build installed (the debug and CPU modules among them), the
// symbol services, the poll list's link test and the breakpoint table of "Zv4.ini".
void WireTargetModules();
