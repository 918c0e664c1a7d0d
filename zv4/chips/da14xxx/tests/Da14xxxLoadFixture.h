#pragma once
// The flash-load tests' fixture: the chip model behind the family fixture (Da14xxxFixture.h)
// with the load pipeline run headless, its seams and load files reset around each test.
#include "Da14xxxFixture.h"
#include "FrameTestApp.h"
#include "Sdb.h"
#include "ZvConfig.h"
#include "ZvPreferences.h"
#include "ZvlLoad.h"

class Da14xxxLoadTest : public Da14xxxTest {
 protected:
  void SetUp() override {
    FrameTestApp();
    Da14xxxTest::SetUp();
    RestoreDefaultLoadSeams();
    ZvPreferences.Flags = 0xFFFF0273 | kPrefCompression;
    for (LoadSet& s : ZvConfig.Files) s = LoadSet{{}, 0xFF, 0, 0, 0};
  }
  void TearDown() override {
    RestoreDefaultLoadSeams();
    ClearLoadFiles();
    SdbTerminate();
    Da14xxxTest::TearDown();
  }
};
