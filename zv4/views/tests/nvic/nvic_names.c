/* Symbols the NVIC view names its rows from, built without start-up code: the
   interrupt enumeration, the implemented priority bits and a vector table. */
typedef enum {
  Reset_IRQn = -15,
  HardFault_IRQn = -13,
  SysTick_IRQn = -1,
  WDOG_IRQn = 0,
  UART0_RX_IRQn = 1,
  TIMER_A_IRQn = 5,
} IRQn_Type;

volatile IRQn_Type DebuggerIRQn_Type1;
volatile unsigned char DebuggerNvicPrioBits1 = 3;

void wdog_handler(void) {}
void uart_handler(void) {}

#ifndef VECTORS
#define VECTORS 24
#endif
#if VECTORS > 16
void (*const VtIsrs[VECTORS])(void) = {[16] = wdog_handler, [17] = uart_handler};
#else
void (*const VtIsrs[VECTORS])(void) = {[1] = wdog_handler};
#endif

int main(void) { return DebuggerIRQn_Type1 + DebuggerNvicPrioBits1; }
