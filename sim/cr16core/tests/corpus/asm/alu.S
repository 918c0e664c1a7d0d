# Byte and word arithmetic, logic, compares, multiplies, extensions, shifts, conditional
# sets and bit tests, each with the PSR after it.
	.include "common.inc"
	START
	# add and sub on words: carries and overflows
	movw	$32767, r1
	addw	$1, r1
	SAVEW	r1
	addcw	$5, r1
	SAVEW	r1
	movw	$-32768, r1
	subw	$1, r1
	SAVEW	r1
	subcw	$1, r1
	SAVEW	r1
	movw	$4660, r3
	addub	$0xF0, r3
	SAVEW	r3
	adduw	$-1, r3
	SAVEW	r3
	# bytes keep the high byte
	movw	$13439, r4
	addb	$1, r4
	SAVEW	r4
	addcb	$3, r4
	SAVEW	r4
	movb	$0x55, r4
	SAVEW	r4
	andb	$0x0F, r4
	SAVEW	r4
	orb	$0xA0, r4
	SAVEW	r4
	xorb	$-1, r4
	SAVEW	r4
	# logic on words
	movw	$-3856, r5
	andw	$15420, r5
	SAVEW	r5
	orw	$257, r5
	SAVEW	r5
	xorw	r5, r5
	SAVEW	r5
	# compares: equal, signed and unsigned orders
	movw	$5, r6
	cmpw	$5, r6
	SAVEW	r6
	cmpw	$7, r6
	SAVEW	r6
	movw	$-2, r7
	cmpw	r6, r7
	SAVEW	r7
	cmpw	r7, r6
	SAVEW	r6
	cmpb	$0x80, r6
	SAVEW	r6
	movw	$0x80, r8
	cmpb	r8, r6
	SAVEW	r8
	# conditional sets after the last compare
	seq	r0
	SAVEW	r0
	sne	r0
	SAVEW	r0
	shi	r0
	SAVEW	r0
	sls	r0
	SAVEW	r0
	sgt	r0
	SAVEW	r0
	sle	r0
	SAVEW	r0
	slo	r0
	SAVEW	r0
	shs	r0
	SAVEW	r0
	slt	r0
	SAVEW	r0
	sge	r0
	SAVEW	r0
	scs	r0
	SAVEW	r0
	scc	r0
	SAVEW	r0
	sfs	r0
	SAVEW	r0
	sfc	r0
	SAVEW	r0
	# multiplies and extensions
	movw	$4660, r1
	movw	$257, r2
	mulw	r2, r1
	SAVEW	r1
	mulb	$7, r1
	SAVEW	r1
	movw	$-123, r3
	movw	$35, r4
	mulsb	r3, r4
	SAVEW	r4
	movw	$-123, r3
	movw	$4660, r4
	mulsw	r3, (r5,r4)
	SAVED	"(r5,r4)"
	movw	$-123, r3
	movw	$4660, r4
	muluw	r3, (r5,r4)
	SAVED	"(r5,r4)"
	movxb	r3, r6
	SAVEW	r6
	movzb	r3, r6
	SAVEW	r6
	movxw	r3, (r7,r6)
	SAVED	"(r7,r6)"
	movzw	r3, (r7,r6)
	SAVED	"(r7,r6)"
	# shifts: immediate and register counts, both ways
	movw	$-32317, r1
	ashuw	$3, r1
	SAVEW	r1
	movw	$-32317, r1
	ashuw	$-3, r1
	SAVEW	r1
	movw	$-32317, r1
	lshw	$-5, r1
	SAVEW	r1
	movw	$4803, r1
	ashub	$2, r1
	SAVEW	r1
	movw	$4803, r1
	ashub	$-2, r1
	SAVEW	r1
	movw	$4803, r1
	lshb	$-3, r1
	SAVEW	r1
	movw	$-4081, r1
	movw	$4, r2
	lshw	r2, r1
	SAVEW	r1
	movw	$-6, r2
	lshw	r2, r1
	SAVEW	r1
	movw	$-4081, r1
	ashuw	r2, r1
	SAVEW	r1
	movw	$240, r1
	movw	$-2, r2
	ashub	r2, r1
	SAVEW	r1
	lshb	r2, r1
	SAVEW	r1
	# bit tests of a register
	movw	$16, r1
	tbit	$4, r1
	SAVEW	r1
	tbit	$5, r1
	SAVEW	r1
	movw	$4, r2
	tbit	r2, r1
	SAVEW	r1
	EXIT

	.data
	.p2align 2
results:
	.space	600
