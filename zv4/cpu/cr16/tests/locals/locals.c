/* Parameters and locals that cr16-elf-gcc -O1 keeps in registers and register pairs. */
unsigned long mix(unsigned long a, unsigned long b)
{
  unsigned long s = a * 3 + b;
  return s ^ (s >> 3);
}

short bump(short x)
{
  short y = x + 1;
  return y * y;
}
