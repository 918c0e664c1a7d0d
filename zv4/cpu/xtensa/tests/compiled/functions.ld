/* The fixture's layout: the functions' code one behind the other in .text from 0x1000;
   their literals, where the compiler keeps them apart, in .literal in front of it. */
SECTIONS {
  .literal 0x0800 : { *(.literal .literal.*) }
  .text 0x1000 : { *(.text .text.*) }
  table = 0x4000;
}
