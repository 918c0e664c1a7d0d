# Start-up of the corpus programs: the stack, main, and the exit through the simulator's
# system-call trap (EXCP BPT with R0 = 0x410, the exit code in R2).
	.text
	.globl	_start
_start:
	movd	$__stack_top, (sp)
	bal	(ra), _main
	movw	r0, r2
	movw	$0x410, r0
	excp	bpt
1:	br	1b
