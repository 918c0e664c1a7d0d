/* The Xtensa sample on QEMU's -M sim with the dc233c core: RAM from 0 (identity-mapped at
   reset), the reset vector in the ROM at 0xFE000000. */
ENTRY(_start)
SECTIONS
{
  .reset 0xFE000000 : { *(.reset) }
  .qca_id 0x000040F0 : { *(.qca_id) }
  .text 0x00130000 : { *(.text) }
  .data 0x00140000 : { *(.data) *(.bss) *(COMMON) }
}
