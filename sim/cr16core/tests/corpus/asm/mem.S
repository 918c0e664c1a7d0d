# Loads and stores in their addressing forms, bit operations on memory, multiple loads and
# stores, push, pop and popret, calls, jumps and branches of every reach.
	.include "common.inc"
	START
	# a data block at 0x8000 with a known pattern
	movd	$0x8000, (r1,r0)
	movw	$0x1357, r2
	storw	r2, 0(r1,r0)
	movw	$-8531, r2
	storw	r2, 2(r1,r0)
	storb	$5, 4(r1,r0)
	storw	$15, 6(r1,r0)
	movd	$-1985229329, (r3,r2)
	stord	(r3,r2), 8(r1,r0)
	stord	(r3,r2), 0x1234(r1,r0)
	storw	r2, 0x12345(r1,r0)
	storw	r2, 0x8010
	storb	r2, 0x8013
	storw	r3, 0x18020
	storw	$7, 0x8024
	storb	$15, 0x8026
	# loads of them back, in other forms
	loadw	0(r1,r0), r4
	SAVEW	r4
	loadb	3(r1,r0), r4
	SAVEW	r4
	loadd	8(r1,r0), (r5,r4)
	SAVED	"(r5,r4)"
	loadd	0x1234(r1,r0), (r5,r4)
	SAVED	"(r5,r4)"
	loadw	0x12345(r1,r0), r4
	SAVEW	r4
	loadw	0x8010, r4
	SAVEW	r4
	loadw	0x18020, r4
	SAVEW	r4
	loadb	0x8026, r4
	SAVEW	r4
	movw	$-32768, r6
	loadw	4(r6), r4
	SAVEW	r4
	loadw	0x10(r6), r4
	SAVEW	r4
	# 32-bit base registers and the stack
	movd	$0x8000, (r12)
	loadw	2(r12), r4
	SAVEW	r4
	loadd	0x14(r12), (r5,r4)
	SAVED	"(r5,r4)"
	storw	r4, 0x30(r12)
	loadw	0x30(r12), r7
	SAVEW	r7
	# push, pop and calls
	movw	$0x1111, r7
	movw	$0x2222, r8
	movd	$0x33334444, (r12)
	push	$2, r7
	push	$2, r12, ra
	movw	$0, r7
	movw	$0, r8
	movd	$0, (r12)
	pop	$2, r12, ra
	pop	$2, r7
	SAVEW	r7
	SAVEW	r8
	SAVED	"(r12)"
	bal	(ra), leaf
	SAVEW	r1
	movd	$leaf, (r3,r2)
	lshd	$-1, (r3,r2)
	jal	(ra), (r3,r2)
	SAVEW	r1
	bal	(ra), saver
	SAVEW	r1
	SAVEW	r9
	# branches: taken and not, short and long
	movw	$0, r1
	cmpw	$1, r1
	bgt	1f
	addw	$1, r1
1:	blt	2f
	addw	$2, r1
2:	bhi	3f
	addw	$4, r1
3:	blo	far
	addw	$8, r1
back:	SAVEW	r1
	movw	$0, r2
	beq0w	r2, 4f
	addw	$1, r2
4:	bne0w	r2, 5f
	addw	$2, r2
5:	SAVEW	r2
	EXIT

leaf:	movw	$0x77, r1
	jump	(ra)

saver:	push	$3, r7, ra
	movw	$0x99, r9
	bal	(ra), leaf
	addw	$1, r1
	popret	$3, r7, ra

	.section .text.far, "ax"
	.space	0x10100
far:	addw	$16, r1
	br	back

	.data
	.p2align 2
results:
	.space	600
