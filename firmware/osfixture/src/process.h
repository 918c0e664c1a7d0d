/* The task list of an MMU-less Linux kernel as the debugger's process window reads it:
 * init_task heads a circular list of tasks (tasks.next), each with its pid, command name
 * and memory descriptor (none for kernel threads). The fixture loads the flat-format
 * program blinky at a run-time address for one of its processes. */
#ifndef PROCESS_H
#define PROCESS_H
#include <stdint.h>

struct list_head {
  struct list_head *next, *prev;
};

struct mm_struct {
  uint32_t start_code, end_code;
  uint32_t start_data, end_data;
  uint32_t start_brk;
};

struct task_struct {
  volatile long state;
  int pid;
  char comm[16];
  struct list_head tasks;
  struct mm_struct *active_mm;
};

extern struct task_struct init_task;
/* Once per round of the main loop: the first call loads the program and links the tasks;
 * later calls let a second blinky come and go. */
void ProcessRound(void);
#endif
