// The program of the load-shape fixtures: a global constructor (its table, .init_array,
// is a writable section), initialised data (.data) and zeroed data (.bss). The
// constructor leaves its mark in g_ctor_mark; main finds it there.
#include <stdint.h>

extern "C" {
volatile uint32_t g_ctor_mark;                    // .bss: 0 until the constructor runs
volatile uint32_t g_data_word = 0x5A17C0DEu;      // .data
volatile uint32_t g_main_seen;                    // .bss: main's copy of the mark
int main(void);
}

namespace {
struct Marker {
  explicit Marker(uint32_t Value) { g_ctor_mark = Value ^ g_data_word; }
};
Marker g_marker(0x600DF00Du);  // constructed at start, before main
}  // namespace

int main(void)
{
  g_main_seen = g_ctor_mark;
  for (;;) {
  }
}
