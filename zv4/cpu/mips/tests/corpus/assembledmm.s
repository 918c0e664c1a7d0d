# microMIPS32 instructions of every group the microMIPS disassembler decodes, as written by
# hand (assembled with mips-linux-gnu-as -mips32r2 -mmicromips -EL).
        .set micromips
        .set noreorder
        .set noat
        .text
        addu16  $2, $3, $4
        subu16  $16, $17, $7
        lbu16   $2, -1($3)
        lbu16   $2, 14($3)
        lhu16   $2, 30($3)
        lw16    $2, 60($16)
        sb16    $0, 15($3)
        sh16    $17, 30($3)
        sw16    $7, 60($3)
        move16  $5, $6
        move16  $31, $0
        sll16   $2, $3, 8
        srl16   $2, $3, 1
        andi16  $2, $3, 128
        andi16  $2, $3, 0xffff
        andi16  $2, $3, 0x8000
        not16   $2, $3
        xor16   $2, $3
        and16   $16, $17
        or16    $4, $5
        lwm16   $16, $31, 0($29)
        lwm16   $16-$19, $31, 60($29)
        swm16   $16-$17, $31, 8($29)
        mfhi16  $5
        mflo16  $5
        sdbbp16 5
        break16 15
        lw      $5, 124($29)
        sw      $31, 4($29)
        addius5 $5, -8
        addius5 $5, 7
        addiusp -1032
        addiusp 1024
        addiusp 256
        addiusp -256
        addiur2 $2, $3, 4
        addiur2 $2, $3, -1
        addiur1sp $2, 252
        li16    $2, -1
        li16    $2, 126
        movep   $5, $6, $2, $17
        movep   $4, $21, $0, $20
        nop
        sll     $4, $5, 3
        srl     $4, $5, 31
        sra     $4, $5, 3
        rotr    $4, $5, 3
        sllv    $4, $5, $6
        srlv    $4, $5, $6
        srav    $4, $5, $6
        rotrv   $4, $5, $6
        add     $4, $5, $6
        addu    $4, $5, $6
        sub     $4, $5, $6
        subu    $4, $5, $6
        mul     $4, $5, $6
        and     $4, $5, $6
        or      $4, $5, $6
        xor     $4, $5, $6
        nor     $4, $5, $6
        slt     $4, $5, $6
        sltu    $4, $5, $6
        movn    $4, $5, $6
        movz    $4, $5, $6
        lwxs    $4, $5($6)
        ext     $4, $5, 3, 5
        ins     $4, $5, 3, 5
        mult    $5, $6
        multu   $5, $6
        div     $0, $5, $6
        divu    $0, $5, $6
        madd    $5, $6
        maddu   $5, $6
        msub    $5, $6
        msubu   $5, $6
        clo     $4, $5
        clz     $4, $5
        seb     $4, $5
        seh     $4, $5
        wsbh    $4, $5
        rdhwr   $4, $29
        jalr    $4, $5
        jalr.hb $4, $5
        mthi    $4
        mtlo    $4
        mfc0    $4, $12, 2
        mtc0    $4, $16, 0
        mfc0    $4, $15, 1
        di      $4
        ei      $4
        di
        ei
        syscall 5
        wait    5
        sdbbp   300
        break   5
        tlbp
        tlbr
        tlbwi
        tlbwr
        eret
        deret
        sync    4
        pause
        ehb
        ssnop
        teq     $4, $5
        lwp     $4, 8($5)
        swp     $4, -8($5)
        lwm     $16-$18, $31, 8($5)
        swm     $16-$23, 8($5)
        swm     $16-$23, $30, $31, -8($29)
        ll      $4, 8($5)
        sc      $4, -8($5)
        pref    5, 8($5)
        pref    0, 0($5)
        cache   5, 8($5)
        tlti    $4, 5
        lui     $4, 0x1234
        synci   8($4)
        addiu   $4, $5, -5
        addiu   $4, $5, 5
        addiu   $4, $0, 5
        slti    $4, $5, -5
        sltiu   $4, $5, -5
        andi    $4, $5, 0x1234
        ori     $4, $5, 0x1234
        xori    $4, $5, 0x1234
        lb      $4, 8($5)
        lbu     $4, -8($5)
        lh      $4, 8($5)
        lhu     $4, 8($5)
        lw      $4, 800($5)
        sb      $4, 8($5)
        sh      $4, 800($5)
        sw      $4, 800($5)
1:      beqz16  $2, 1b
        bnez16  $2, 2f
        b16     1b
        bltz    $4, 1b
        bltzal  $4, 1b
        nop
        bgez    $4, 2f
        bgezal  $4, 2f
        nop
        blez    $4, 2f
        bnezc   $4, 2f
        bgtz    $4, 2f
        beqzc   $4, 1b
        beq     $4, $5, 1b
        bne     $4, $5, 2f
2:      j       0x9d400100
        jal     0x9d400200
        jals    0x9d400300
        jalx    0x9d400400
        jr16    $31
        jrc     $5
        jalr16  $5
        jalrs16 $5
        jraddiusp 8
