/*
 * Checks handing work from a worker thread to the thread that runs the Qt event loop, both waiting
 * for it and posting it.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <thread>

#include "GuiThread.h"

TEST(GuiThread, BlockingHandOverRunsOnGuiThreadAndRefusesOnIt) {
  int argc = 1;
  char name[] = "t";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  EXPECT_TRUE(IsGuiThread());
  EXPECT_FALSE(RunOnGuiThreadBlocking([] { FAIL() << "must not run"; }));

  std::atomic<bool> ranOnGui{false}, returnedAfter{false}, posted{false};
  int stackValue = 0;
  std::thread worker([&] {
    EXPECT_FALSE(IsGuiThread());
    bool handed = RunOnGuiThreadBlocking([&] {
      ranOnGui = IsGuiThread();
      stackValue = 7;  // uses the worker's stack: safe because the worker waits
    });
    returnedAfter = handed && stackValue == 7;
    // Nothing waits for this one; it uses only the test's own locals, which outlive the loop it
    // quits.
    PostToGuiThread([&] {
      posted = IsGuiThread();
      app.quit();
    });
  });
  // Ends the loop after 10 seconds if the posted quit never comes.
  QTimer::singleShot(10000, &app, [&] { app.quit(); });
  app.exec();
  worker.join();
  EXPECT_TRUE(ranOnGui);
  EXPECT_TRUE(returnedAfter);
  EXPECT_TRUE(posted);
}
