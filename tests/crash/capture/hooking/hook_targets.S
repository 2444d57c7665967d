# Small routines whose first bytes are hard to move: a short conditional branch out
# of the patched bytes, a call, a RIP-relative load, and an indirect jump stub.
        .text

        .globl  dz_short_branch
        .type   dz_short_branch, @function
dz_short_branch:                        # 0 -> 100, x -> x + 1
        test    %edi, %edi
        jz      1f
        lea     1(%rdi), %eax
        ret
1:      mov     $100, %eax
        ret
        .size   dz_short_branch, .-dz_short_branch

        .globl  dz_call_first
        .type   dz_call_first, @function
dz_call_first:                          # x -> 40 + x
        call    dz_helper
        add     %edi, %eax
        ret
        .size   dz_call_first, .-dz_call_first

        .globl  dz_helper
        .type   dz_helper, @function
dz_helper:
        mov     $40, %eax
        ret
        .size   dz_helper, .-dz_helper

        .globl  dz_rip_load
        .type   dz_rip_load, @function
dz_rip_load:                            # x -> dz_value + x
        mov     dz_value(%rip), %eax
        add     %edi, %eax
        ret
        .size   dz_rip_load, .-dz_rip_load

        .globl  dz_stub
        .type   dz_stub, @function
dz_stub:                                # jumps through dz_stub_slot to dz_stub_real
        jmp     *dz_stub_slot(%rip)
        .size   dz_stub, .-dz_stub

        .globl  dz_stub_real
        .type   dz_stub_real, @function
dz_stub_real:                           # x -> x + 7
        lea     7(%rdi), %eax
        ret
        .size   dz_stub_real, .-dz_stub_real

        .data
        .globl  dz_value
dz_value:
        .long   1000
        .balign 8
dz_stub_slot:
        .quad   dz_stub_real

        .section .note.GNU-stack,"",@progbits
