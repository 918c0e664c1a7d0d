# The benchmark's long program (bench/cr16core): 200000 rounds of mixed work (arithmetic,
# a load and a store, a call, branches), checked like the other programs.
	.include "common.inc"
	START
	movd	$200000, (r5,r4)
	movd	$1, (r1,r0)
	movd	$0x8000, (r7,r6)
1:	movd	(r1,r0), (r3,r2)
	lshd	$5, (r3,r2)
	addd	(r3,r2), (r1,r0)
	addd	$12345, (r1,r0)
	xorw	r1, r0
	loadw	0(r7,r6), r8
	addw	r0, r8
	storw	r8, 0(r7,r6)
	bal	(ra), step
	addd	$-1, (r5,r4)
	cmpd	$0, (r5,r4)
	bne	1b
	stord	(r1,r0), 0(r13)
	storw	r9, 4(r13)
	EXIT
step:	addw	$3, r9
	cmpw	$100, r9
	blo	2f
	movw	$0, r9
2:	jump	(ra)

	.data
	.p2align 2
results:
	.space	16
