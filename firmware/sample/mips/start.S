/* Start-up: stack and global pointer, .bss zeroed, then main (which never returns).
 * The image is loaded whole (with .data) by the debugger or QEMU's loader. */
        .set    noreorder
        .text
        .globl  _start
        .ent    _start
_start:
        la      $sp, __stack_top
        la      $gp, _gp
        la      $t0, __bss_start
        la      $t1, __bss_end
1:      beq     $t0, $t1, 2f
        nop
        sw      $zero, 0($t0)
        b       1b
        addiu   $t0, $t0, 4
2:      jal     main
        nop
3:      b       3b
        nop
        .end    _start
