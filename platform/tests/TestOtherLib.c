/* A second library with the first one's function: what a caller gets tells which was loaded. */
int TestAdd(int a, int b) { return a * b; }
