#pragma once
// Puts every registry and every seam table of the layers this test program links back to
// the state of a fresh process: the component registries and hook lists, and the
// function tables that still stand between the layers. Test state that is not a seam
// (configuration records, the poll list, breakpoints ...) is left to each fixture.
//
// Defined in ResetAllForTest.cpp, which every test program compiles itself (library
// zv_test_common), so that it reaches exactly the layers the program links.
void ResetAllForTest();
