#pragma once
// The OS heap commands: "oh" and "oht" open a tree window per heap kind on the first heap
// of the chain (HeapView.h walks it), "ohc" asks the firmware to clear its time stamps.
// The windows are rebuilt when the user presses the space bar. GUI thread only.
#include <cstdint>

class QTreeWidgetItem;
class ZvTreeForm;
struct HeapLayout;

void DisplayOsHeap(bool WithTimestamps, uint32_t Age);
void ClearOsHeapTimestamps();

// Makes Form the window of one heap (its callbacks, menu and rows); Filter: only blocks at
// least Age seconds old.
void ShowHeapInForm(ZvTreeForm* Form, const HeapLayout& Layout, uint32_t Heap, bool Filter, uint32_t Age);
// What a heap window keeps (in its tree form's user data).
struct HeapViewData;
void FillHeapView(HeapViewData* Data);
void ExpandHeapItem(void* UserData, QTreeWidgetItem* Item);
void HeapItemDoubleClicked(void* UserData, QTreeWidgetItem* Item);
// Heap item kinds (the item's user-role data).
enum : int { kHeapItemText = 0, kHeapItemBlock = 1, kHeapItemLongBlock = 2, kHeapItemUserData = 3, kHeapItemOwner = 5 };
