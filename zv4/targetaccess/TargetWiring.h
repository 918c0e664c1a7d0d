#pragma once
// The start-up entries of the target layer as the frame calls them: each first enters the
// modules of this build (WireTargetModules), then does its work.
void ConnectTargetWired();
void SelectCpuModuleWired();
