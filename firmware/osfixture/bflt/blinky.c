/* A user program of the MMU-less Linux the fixture pretends to run: linked at address 0
 * (code first, data right behind it), turned into a flat-format (bFLT) file, and placed
 * by the fixture at an address chosen at run time. It is never run. */
unsigned int blinky_count = 0x1234ABCDu;
unsigned int blinky_steps[4] = {1, 2, 3, 4};
unsigned int blinky_zero;

int blinky_step(int n)
{
  return n * 3 + 1;
}

void _start(void)
{
  for (;;) {
    blinky_count = (unsigned int)blinky_step((int)blinky_count);
    blinky_zero++;
  }
}
