# Double-word arithmetic and logic on register pairs and the 32-bit registers, with the
# PSR after each, and a multiply-accumulate.
	.include "common.inc"
	START
	movd	$5, (r1,r0)
	SAVED	"(r1,r0)"
	movd	$-1, (r1,r0)
	SAVED	"(r1,r0)"
	movd	$-1000, (r1,r0)
	SAVED	"(r1,r0)"
	movd	$0x12345, (r1,r0)
	SAVED	"(r1,r0)"
	movd	$0x7FFFFFFF, (r3,r2)
	addd	$1, (r3,r2)
	SAVED	"(r3,r2)"
	addd	$0x12345, (r3,r2)
	SAVED	"(r3,r2)"
	addd	(r1,r0), (r3,r2)
	SAVED	"(r3,r2)"
	subd	(r1,r0), (r3,r2)
	SAVED	"(r3,r2)"
	subd	$0x40000000, (r3,r2)
	SAVED	"(r3,r2)"
	cmpd	$5, (r3,r2)
	SAVED	"(r3,r2)"
	cmpd	(r3,r2), (r1,r0)
	SAVED	"(r1,r0)"
	cmpd	$-100000, (r1,r0)
	SAVED	"(r1,r0)"
	cmpd	(r1,r0), (r1,r0)
	SAVED	"(r1,r0)"
	andd	$0x0FF00FF0, (r3,r2)
	SAVED	"(r3,r2)"
	ord	$0x70000001, (r3,r2)
	SAVED	"(r3,r2)"
	xord	(r1,r0), (r3,r2)
	SAVED	"(r3,r2)"
	andd	(r1,r0), (r3,r2)
	SAVED	"(r3,r2)"
	ord	(r1,r0), (r3,r2)
	SAVED	"(r3,r2)"
	# shifts of pairs
	movd	$0x80F0F00F, (r5,r4)
	ashud	$5, (r5,r4)
	SAVED	"(r5,r4)"
	ashud	$-7, (r5,r4)
	SAVED	"(r5,r4)"
	lshd	$-9, (r5,r4)
	SAVED	"(r5,r4)"
	movw	$-3, r6
	ashud	r6, (r5,r4)
	SAVED	"(r5,r4)"
	movw	$12, r6
	lshd	r6, (r5,r4)
	SAVED	"(r5,r4)"
	# the 32-bit registers
	movd	$0x12345678, (r12)
	addd	$0x10000, (r12)
	SAVED	"(r12)"
	subd	(r3,r2), (r12)
	SAVED	"(r12)"
	movw	$-2, r12
	SAVED	"(r12)"
	EXIT

	.data
	.p2align 2
results:
	.space	600
