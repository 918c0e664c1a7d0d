/* The system side: SVC from the main and the process stack (the handler changes the
   stacked R0), MRS and MSR of every register the architecture has, PRIMASK through CPS,
   the barriers, byte reversal and extension. */
#include <stdint.h>

volatile uint32_t seen[24];
extern uint32_t __process_stack_top[];

void svc_handler(void) {
  uint32_t lr, sp, ipsr;
  __asm__ volatile("mov %0, lr" : "=l"(lr));
  __asm__ volatile("mrs %0, ipsr" : "=l"(ipsr));
  sp = (lr & 4) ? ({ uint32_t v; __asm__ volatile("mrs %0, psp" : "=l"(v)); v; })
                : ({ uint32_t v; __asm__ volatile("mrs %0, msp" : "=l"(v)); v; });
  uint32_t *frame = (uint32_t *)sp;
  seen[0] += ipsr;
  seen[1] ^= lr;
  frame[0] = frame[0] * 2 + 1;  /* the caller's R0 */
}

static inline uint32_t call_svc(uint32_t v) {
  register uint32_t r0 __asm__("r0") = v;
  __asm__ volatile("svc #5" : "+r"(r0) : : "r1", "r2", "r3", "r12", "lr", "memory", "cc");
  return r0;
}

static inline uint32_t mrs_apsr(void) { uint32_t v; __asm__ volatile("mrs %0, apsr" : "=l"(v)); return v; }
static inline uint32_t mrs_xpsr(void) { uint32_t v; __asm__ volatile("mrs %0, xpsr" : "=l"(v)); return v; }
static inline uint32_t mrs_epsr(void) { uint32_t v; __asm__ volatile("mrs %0, epsr" : "=l"(v)); return v; }
static inline uint32_t mrs_primask(void) { uint32_t v; __asm__ volatile("mrs %0, primask" : "=l"(v)); return v; }
static inline uint32_t mrs_control(void) { uint32_t v; __asm__ volatile("mrs %0, control" : "=l"(v)); return v; }

int main(void) {
  seen[2] = call_svc(20);
  __asm__ volatile("cpsid i" ::: "memory");
  seen[3] = mrs_primask();
  __asm__ volatile("cpsie i" ::: "memory");
  seen[4] = mrs_primask();
  uint32_t one = 1;
  __asm__ volatile("msr primask, %0" : : "l"(one) : "memory");
  seen[5] = mrs_primask();
  __asm__ volatile("msr primask, %0" : : "l"(0u) : "memory");
  __asm__ volatile("cmp %0, %0\n\tmrs %0, apsr" : "+l"(one) : : "cc");
  seen[6] = one;
  const uint32_t flags = 0x90000000u;
  __asm__ volatile("msr apsr_nzcvq, %0" : : "l"(flags) : "cc");
  seen[7] = mrs_apsr();
  seen[8] = mrs_xpsr();
  seen[9] = mrs_epsr();
  __asm__ volatile("dsb\n\tdmb\n\tisb" ::: "memory");
  /* The process stack: thread mode on PSP, an SVC from there, then back to MSP. */
  __asm__ volatile("msr psp, %0" : : "l"(__process_stack_top) : "memory");
  __asm__ volatile("msr control, %0\n\tisb" : : "l"(2u) : "memory");
  seen[10] = mrs_control();
  seen[11] = call_svc(7);
  __asm__ volatile("msr control, %0\n\tisb" : : "l"(0u) : "memory");
  seen[12] = mrs_control();
  const uint32_t v = 0x12805678u;
  seen[13] = __builtin_bswap32(v);
  uint32_t r16, rsh;
  __asm__ volatile("rev16 %0, %1" : "=l"(r16) : "l"(v));
  __asm__ volatile("revsh %0, %1" : "=l"(rsh) : "l"(v));
  seen[14] = r16;
  seen[15] = rsh;
  seen[16] = (uint32_t)(int32_t)(int8_t)v + (uint32_t)(int32_t)(int16_t)(v >> 8) + (uint8_t)(v >> 3) + (uint16_t)(v >> 5);
  /* WFE and YIELD are left out: QEMU's stub steps over them together with the instructions
     that follow. */
  __asm__ volatile("nop\n\tsev" ::: "memory");
  return 0;
}
