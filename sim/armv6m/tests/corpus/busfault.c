/* A load from where nothing answers (between the SRAM and the peripherals): the bus does
   not complete it, and ARMv6-M takes a HardFault with the load's address stacked. */
#include <stdint.h>

volatile uint32_t before;

int main(void) {
  before = 1;
  return (int)*(volatile uint32_t *)0x30000000u;
}
