# MIPS32 Release 2 instructions of every group the MIPS32 disassembler decodes, as written
# by hand (assembled with mips-linux-gnu-as -mips32r2 -EL).
        .set noreorder
        .set noat
        .text
        nop
        ssnop
        ehb
        sll     $4, $5, 3
        srl     $4, $5, 31
        rotr    $4, $5, 7
        sra     $4, $5, 1
        sllv    $4, $5, $6
        srlv    $4, $5, $6
        rotrv   $4, $5, $6
        srav    $4, $5, $6
        jr      $31
        jalr    $25
        jalr    $4, $25
        movz    $4, $5, $6
        movn    $4, $5, $6
        syscall
        syscall 1234
        break
        break   7
        break   7, 3
        sdbbp   77
        sync
        sync    4
        mfhi    $8
        mthi    $9
        mflo    $10
        mtlo    $11
        mult    $4, $5
        multu   $4, $5
        div     $0, $4, $5
        divu    $0, $4, $5
        add     $2, $3, $4
        addu    $2, $3, $4
        move    $2, $3
        sub     $2, $3, $4
        subu    $2, $3, $4
        and     $2, $3, $4
        or      $2, $3, $4
        xor     $2, $3, $4
        nor     $2, $3, $4
        slt     $2, $3, $4
        sltu    $2, $3, $4
        teq     $2, $3
        bltz    $4, 1f
        bgez    $4, 1f
        bltzl   $4, 1f
        bgezl   $4, 1f
        bltzal  $4, 1f
        bgezal  $4, 1f
        bal     1f
        bltzall $4, 1f
        bgezall $4, 1f
        synci   16($4)
1:      beq     $4, $5, 1b
        bne     $4, $5, 2f
        beqz    $4, 2f
        b       2f
        blez    $4, 1b
        bgtz    $4, 1b
        beql    $4, $5, 1b
        bnel    $4, $5, 1b
        blezl   $4, 1b
        bgtzl   $4, 1b
2:      j       0x80400100
        jal     0x80400200
        jalx    0x80400300
        addi    $4, $5, -100
        addi    $4, $5, 100
        addiu   $29, $29, -32
        addiu   $29, $29, 32
        addiu   $4, $0, -5
        li      $4, 1234
        slti    $4, $5, -3
        slti    $4, $5, 3
        sltiu   $4, $5, -3
        sltiu   $4, $5, 3
        andi    $4, $5, 0xff00
        ori     $4, $5, 0x1234
        ori     $4, $0, 0x8000
        xori    $4, $5, 0xffff
        lui     $4, 0x8040
        lui     $28, 0xbfc0
        mfc0    $4, $12, 0
        mfc0    $4, $12, 2
        mfc0    $8, $16, 1
        mtc0    $4, $14
        mtc0    $4, $15, 1
        di
        di      $4
        ei
        ei      $5
        tlbr
        tlbwi
        tlbwr
        tlbp
        eret
        deret
        wait
        wait    17
        madd    $4, $5
        maddu   $4, $5
        mul     $4, $5, $6
        msub    $4, $5
        msubu   $4, $5
        clz     $4, $5
        clo     $4, $5
        ext     $4, $5, 3, 9
        ext     $4, $5, 0, 32
        ins     $4, $5, 8, 8
        ins     $4, $5, 31, 1
        wsbh    $4, $5
        seb     $4, $5
        seh     $4, $5
        rdhwr   $4, $29
        lb      $4, -1($5)
        lh      $4, 2($5)
        lwl     $4, 3($5)
        lw      $31, 28($29)
        lbu     $4, 0($5)
        lhu     $4, -2($5)
        lwr     $4, 0($5)
        sb      $4, 1($5)
        sh      $4, 2($5)
        swl     $4, 3($5)
        sw      $31, 28($29)
        swr     $4, 0($5)
        cache   0x14, 0($4)
        cache   0x1c, -64($4)
        pref    0, 0($4)
        pref    1, 4($4)
        pref    4, 8($4)
        pref    30, 12($4)
        pref    25, 16($4)
        pref    9, 16($4)
