# Calls three deep, each saving RA on the stack as compiled code does: the call stack's
# scan of the stack finds the callers (zv4/views/tests/Cr16CallStackTest.cpp).
	.include "common.inc"
	START
	bal	(ra), main_fn
	stord	(r1,r0), 0(r13)
	EXIT

	.type	main_fn, @function
main_fn:
	push	$2, r13, ra
	movw	$1, r2
	bal	(ra), outer
	addw	$1, r0
	popret	$2, r13, ra
	.size	main_fn, .-main_fn

	.type	outer, @function
outer:
	push	$1, r7, ra
	movw	$2, r7
	bal	(ra), inner
	addw	r7, r0
	popret	$1, r7, ra
	.size	outer, .-outer

	.type	inner, @function
inner:
	movw	$3, r0
	movw	$0, r1
	jump	(ra)
	.size	inner, .-inner

	.data
	.p2align 2
results:
	.space	8
