/* Adds, so 3 and 4 give 7; the other library gives 12. */
int TestAdd(int a, int b) { return a + b; }
