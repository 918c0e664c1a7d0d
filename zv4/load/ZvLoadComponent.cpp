// The load window behind the main window's "Load..." action.
#include "ZvLoadWindow.h"
#include "ZvRegistry.h"

ZV_COMPONENT(LoadWindow, kLayerLoad) { AddActionHandler("actionLoad", &OpenLoadWindow); }
