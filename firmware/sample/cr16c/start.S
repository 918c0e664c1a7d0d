# Start-up: the stack, .data copied from its load address (where the loader, the
# debugger's load or the flash put it) into RAM, .bss zeroed, then main (which never
# returns).
	.text
	.globl	_start
_start:
	movd	$__stack_top, (sp)
	movd	$__data_load, (r1,r0)
	movd	$__data_start, (r3,r2)
	movd	$__data_end, (r5,r4)
1:	cmpd	(r5,r4), (r3,r2)
	beq	2f
	loadw	0(r1,r0), r6
	storw	r6, 0(r3,r2)
	addd	$2, (r1,r0)
	addd	$2, (r3,r2)
	br	1b
2:	movd	$__bss_start, (r1,r0)
	movd	$__bss_end, (r3,r2)
3:	cmpd	(r3,r2), (r1,r0)
	beq	4f
	storw	$0, 0(r1,r0)
	addd	$2, (r1,r0)
	br	3b
4:	bal	(ra), _main
5:	br	5b
