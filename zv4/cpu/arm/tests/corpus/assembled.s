@ Instructions of every encoding group as a compiler or a programmer writes them,
@ assembled with arm-none-eabi-as for the corpus of the disassembler tests.
	.syntax unified
	.thumb
	.cpu cortex-m4
start:
@ 16-bit: shifts, add/subtract, immediates
	movs	r0, r1
	lsls	r2, r3, #5
	lsrs	r4, r5, #32
	asrs	r6, r7, #1
	adds	r0, r1, r2
	subs	r3, r4, r5
	adds	r0, r1, #7
	subs	r2, r2, #1
	movs	r7, #200
	cmp	r1, #33
	adds	r2, #32
	subs	r3, #255
@ 16-bit: data processing (register)
	ands	r0, r1
	eors	r2, r3
	lsls	r4, r5
	lsrs	r6, r7
	asrs	r0, r1
	adcs	r2, r3
	sbcs	r4, r5
	rors	r6, r7
	tst	r0, r1
	negs	r2, r3
	cmp	r4, r5
	cmn	r6, r7
	orrs	r0, r1
	muls	r2, r3, r2
	bics	r4, r5
	mvns	r6, r7
@ 16-bit: high registers, branch and exchange
	add	r8, r1
	add	r0, sp
	cmp	r9, r10
	mov	r12, lr
	mov	r8, r8
	mov	r0, r0
	bx	lr
	blx	r3
	mov	sp, r7
@ 16-bit: loads and stores
	ldr	r0, [pc, #8]
	ldr	r1, [pc, #36]
	str	r0, [r1, r2]
	strh	r3, [r4, r5]
	strb	r6, [r7, r0]
	ldrsb	r1, [r2, r3]
	ldr	r4, [r5, r6]
	ldrh	r7, [r0, r1]
	ldrb	r2, [r3, r4]
	ldrsh	r5, [r6, r7]
	str	r0, [r1, #124]
	ldr	r2, [r3, #4]
	strb	r4, [r5, #31]
	ldrb	r6, [r7, #1]
	strh	r0, [r1, #62]
	ldrh	r2, [r3]
	str	r4, [sp, #1020]
	ldr	r5, [sp, #8]
	adr	r0, lit1
	add	r1, sp, #16
	add	r2, sp, #400
	add	sp, #8
	sub	sp, #508
@ 16-bit: miscellaneous
	sxth	r0, r1
	sxtb	r2, r3
	uxth	r4, r5
	uxtb	r6, r7
	cbz	r0, 1f
	cbnz	r7, 1f
	push	{r4, r5, r6, lr}
	pop	{r4, r5, r6, pc}
1:	push	{r0}
	pop	{r1, r2}
	rev	r0, r1
	rev16	r2, r3
	revsh	r4, r5
	bkpt	#0
	bkpt	#171
	nop
	yield
	wfe
	wfi
	sev
	cpsid	i
	cpsie	if
	cpsid	f
	stmia	r0!, {r1, r2, r3}
	ldmia	r4!, {r0, r1}
	ldmia	r4, {r3, r4}
	udf	#254
	b	start
	beq	start
	bne	2f
	bhi	2f
	bls	2f
	bge	2f
	blt	2f
	bgt	2f
	ble	2f
	bcs	2f
	bcc	2f
	bmi	2f
	bpl	2f
	bvs	2f
	bvc	2f
2:	b	2b
@ IT blocks
	it	eq
	moveq	r0, #1
	itt	ne
	addne	r0, r1
	movne	r2, r3
	ite	gt
	movgt	r0, #1
	movle	r0, #0
	ittee	cs
	addcs	r0, r0, #1
	subcs	r1, r1, #1
	lslcc	r2, r3, #2
	strcc	r0, [r1]
	itet	lt
	ldrlt	r0, [r1, #4]
	addge.w	r0, r1, r2
	bxlt	lr
	it	eq
	beq.w	start
@ 32-bit: data processing, modified immediate
	and	r0, r1, #255
	bics	r2, r3, #0xff00
	orr	r4, r5, #0x00ff00ff
	orn	r6, r7, #0xffffffff
	eor	r8, r9, #0x80000000
	add	r10, r11, #1
	adcs	r12, lr, #0x3fc
	sbc	r0, r1, #2
	sub	sp, sp, #256
	rsb	r2, r3, #0
	mov	r0, #0x12000000
	movs	r1, #0x5500
	mvn	r2, #7
	tst	r3, #0x10
	teq	r4, #0x20000
	cmn	r5, #1
	cmp	r6, #100
@ 32-bit: data processing, plain immediate
	addw	r0, r1, #4095
	subw	r2, sp, #12
	adr.w	r3, lit1
	movw	r4, #0xbeef
	movt	r4, #0xdead
	bfi	r0, r1, #8, #4
	bfc	r2, #0, #16
	sbfx	r3, r4, #1, #31
	ubfx	r5, r6, #4, #8
	ssat	r7, #16, r8
	usat	r9, #8, r10, lsl #4
	ssat	r0, #1, r1, asr #31
	ssat16	r2, #8, r3
	usat16	r4, #15, r5
@ 32-bit: data processing, shifted register
	and.w	r0, r1, r2, lsl #3
	bic	r3, r4, r5, lsr #32
	orr.w	r6, r7, r8, asr #1
	orn	r9, r10, r11, ror #7
	eors.w	r0, r1, r2
	add.w	r3, r4, r5, rrx
	adc.w	r6, r7, r8
	sbcs.w	r9, r10, r11
	sub.w	r0, sp, r1, lsl #2
	rsb	r2, r3, r4
	tst.w	r5, r6
	teq	r7, r8, lsl #1
	cmn.w	r9, r10
	cmp.w	r11, r12, asr #2
	mov.w	r0, r1
	movs.w	r2, r3
	lsl.w	r4, r5, #3
	lsr.w	r6, r7, #31
	asr.w	r8, r9, #32
	ror	r10, r11, #16
	rrx	r0, r1
	mvn.w	r2, r3, lsl #4
	pkhbt	r4, r5, r6, lsl #16
	pkhtb	r7, r8, r9, asr #8
@ 32-bit: data processing, register
	lsl.w	r0, r1, r2
	lsrs.w	r3, r4, r5
	asr.w	r6, r7, r8
	ror.w	r9, r10, r11
	sxth.w	r0, r1
	uxth.w	r2, r3, ror #8
	sxtb16	r4, r5
	uxtb16	r6, r7, ror #16
	sxtb.w	r8, r9, ror #24
	uxtb.w	r10, r11
	sxtah	r0, r1, r2
	uxtah	r3, r4, r5, ror #8
	sxtab16	r6, r7, r8
	uxtab16	r9, r10, r11
	sxtab	r0, r1, r2
	uxtab	r3, r4, r5
	qadd	r0, r1, r2
	qdadd	r3, r4, r5
	qsub	r6, r7, r8
	qdsub	r9, r10, r11
	rev.w	r0, r1
	rev16.w	r2, r3
	rbit	r4, r5
	revsh.w	r6, r7
	sel	r8, r9, r10
	clz	r11, r12
@ 32-bit: multiplies and divides
	mul	r0, r1, r2
	mla	r3, r4, r5, r6
	mls	r7, r8, r9, r10
	smulbb	r0, r1, r2
	smultt	r3, r4, r5
	smlabt	r6, r7, r8, r9
	smuad	r0, r1, r2
	smladx	r3, r4, r5, r6
	smulwb	r7, r8, r9
	smlawt	r0, r1, r2, r3
	smusdx	r4, r5, r6
	smlsd	r7, r8, r9, r10
	smmul	r0, r1, r2
	smmlar	r3, r4, r5, r6
	smmls	r7, r8, r9, r10
	usad8	r0, r1, r2
	usada8	r3, r4, r5, r6
	smull	r0, r1, r2, r3
	umull	r4, r5, r6, r7
	smlal	r8, r9, r10, r11
	umlal	r0, r1, r2, r3
	smlalbt	r4, r5, r6, r7
	smlald	r8, r9, r10, r11
	smlsldx	r0, r1, r2, r3
	umaal	r4, r5, r6, r7
	sdiv	r0, r1, r2
	udiv	r3, r4, r5
@ 32-bit: loads and stores
	ldr.w	r0, [r1, #4095]
	ldr	r2, [r3, #-255]
	ldr	r4, [r5, #8]!
	ldr	r6, [r7], #-4
	ldr.w	r8, [r9, r10, lsl #2]
	ldr.w	r0, lit1
	ldr.w	r1, [pc, #-8]
	ldrb.w	r2, [r3, #1]
	ldrsb.w	r4, [r5, #-1]
	ldrh.w	r6, [r7, r8]
	ldrsh.w	r9, [r10, #100]
	ldrt	r0, [r1, #4]
	ldrbt	r2, [r3]
	str.w	r0, [r1, #4095]
	strb.w	r2, [r3, #-7]
	strh	r4, [r5, #2]!
	str	r6, [r7], #4
	str.w	r8, [sp, r9, lsl #1]
	strt	r0, [r1, #8]
	ldr.w	pc, [sp], #4
	ldr	pc, [r0, r1, lsl #2]
	pld	[r0, #64]
	pld	[r1, #-4]
	pld	[r2, r3]
	pli	[r4, #8]
	ldrd	r0, r1, [r2, #8]
	ldrd	r3, r4, [r5, #-16]!
	ldrd	r6, r7, [r8], #1020
	strd	r0, r1, [sp]
	strd	r2, r3, [r4, #-36]
	ldrd	r0, r1, lit2
	ldrex	r0, [r1]
	ldrex	r2, [r3, #1020]
	strex	r4, r5, [r6, #36]
	ldrexb	r0, [r1]
	ldrexh	r2, [r3]
	strexb	r4, r5, [r6]
	strexh	r7, r8, [r9]
	tbb	[r0, r1]
	tbh	[pc, r2, lsl #1]
	ldmia.w	r0!, {r1, r2, r3, r4, r5, r6, r7, r8}
	ldmdb	r0, {r1, r2}
	stmdb	sp!, {r4, r5, r6, r7, r8, r9, r10, r11, lr}
	stmia.w	r1, {r2, r3}
	pop.w	{r4, r5, r6, r7, r8, r9, r10, r11, pc}
	push.w	{r4, lr}
@ 32-bit: branches and miscellaneous control
	b.w	start
	beq.w	start
	bne.w	3f
	bl	start
	bl	3f
	msr	APSR_nzcvq, r0
	msr	PRIMASK, r1
	msr	BASEPRI, r2
	msr	BASEPRI_MAX, r3
	msr	FAULTMASK, r4
	msr	CONTROL, r5
	msr	MSP, r6
	msr	PSP, r7
	mrs	r0, APSR
	mrs	r1, IPSR
	mrs	r2, EPSR
	mrs	r3, XPSR
	mrs	r4, IAPSR
	mrs	r5, EAPSR
	mrs	r6, IEPSR
	mrs	r7, PRIMASK
	mrs	r8, CONTROL
	dsb	sy
	dmb	sy
	isb	sy
	dmb	ish
	clrex
@ Encodings left undecoded on purpose
	svc	#0
	nop.w
	wfi.w
	udf.w	#1000
3:	nop
	.align	2
lit1:	.word	0x12345678
lit2:	.word	0x9abcdef0
	.word	0
