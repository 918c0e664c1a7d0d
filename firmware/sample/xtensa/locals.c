/* A call0-ABI C function of the Xtensa sample, built with -O0 so that its parameter and
   locals live in slots of its stack frame (DW_OP_fbreg on the call-frame address): the
   debugger's locals window reads them through the frame rule of .debug_frame. */
struct pair {
  int a;
  short b;
};

volatile int g_locals_result;

int locals_sum(int n)
{
  struct pair p = {n, (short)(n * 2)};
  int squares[3] = {n * n, n + 1, 7};
  int s = p.a + p.b + squares[0] + squares[1] + squares[2];
  g_locals_result = s;
  return s;
}
