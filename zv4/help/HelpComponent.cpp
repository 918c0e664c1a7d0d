// The help window joins the program: the Help menu's action and the output window's
// links to the command list and to one command's page.
#include "HelpWindow.h"
#include "ZvOutputWindow.h"
#include "ZvRegistry.h"

ZV_COMPONENT(HelpWindow, kLayerViews) {
  AddActionHandler("actionZorvan_Help", [] { ShowHelpIndex(); });
  OutputWindowHooks.ShowCommandListHelp.Add([] { ShowCommandListHelp(); });
  OutputWindowHooks.ShowCommandHelp.Add([](const QString& Topic) { ShowCommandHelp(Topic); });
}
