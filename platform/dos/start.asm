; Start-up of the .COM program. DOS enters here with every segment register at the program's
; segment. Until the processor is known to be a 386 only 8086 instructions run. Then the
; program keeps 64 KiB, raises the limit of DS, ES, FS and GS to 4 GiB (flat real mode: C's
; 32-bit offsets reach memory past the segment), zeroes its static data and calls dos_main.
bits 16
section .start progbits alloc exec write align=16

extern dos_main
extern __bss_start, __bss_end
global _start

; Exit status of a program that cannot run on this machine.
CANNOT_RUN equ 2
; The C code's stack ends at the top of the program's 64 KiB; the static data stays below.
STACK_TOP equ 0xFFFC

_start:
    cld
    ; An 8086 reads FLAGS bits 12-15 as ones, a 286 in real mode as zeros.
    pushf
    pop ax
    mov cx, ax
    and ax, 0x0FFF
    push ax
    popf
    pushf
    pop ax
    and ax, 0xF000
    cmp ax, 0xF000
    je .no_386
    mov ax, cx
    or ax, 0x7000
    push ax
    popf
    pushf
    pop ax
    push cx
    popf
    test ax, 0x7000
    jz .no_386

    ; Under a protected-mode memory manager the processor runs DOS in virtual 8086 mode, where
    ; segment limits cannot be raised.
    smsw ax
    test al, 1
    jnz .virtual_mode

    fninit
    mov word [fpu_status], 0x5A5A
    fnstsw [fpu_status]
    cmp byte [fpu_status], 0
    jne .no_fpu

    ; DOS gave the program the largest free block; PSP offset 2 holds the segment past it.
    mov ax, [2]
    mov bx, cs
    sub ax, bx
    cmp ax, 0x1000
    jb .no_memory
    mov ah, 0x4A
    mov bx, 0x1000
    int 0x21
    jc .no_memory

    cli
    mov esp, STACK_TOP

    xor eax, eax
    mov ax, cs
    shl eax, 4
    add eax, gdt
    mov [gdtr + 2], eax
    lgdt [gdtr]
    mov eax, cr0
    or al, 1
    mov cr0, eax
    jmp short .protected
.protected:
    mov bx, flat_data - gdt
    mov ds, bx
    mov es, bx
    mov fs, bx
    mov gs, bx
    and al, 0xFE
    mov cr0, eax
    jmp short .real
.real:
    ; Back in real mode a segment load sets only the base: the 4 GiB limits stay.
    mov ax, cs
    mov ds, ax
    mov es, ax
    mov fs, ax
    mov gs, ax
    sti

    mov di, __bss_start
    mov cx, __bss_end
    sub cx, di
    xor al, al
    rep stosb

    fldcw [fpu_control]
    call dword dos_main
    mov ah, 0x4C
    int 0x21

.no_386:
    mov dx, no_386_text
    mov cx, no_386_length
    jmp short .fail
.virtual_mode:
    mov dx, virtual_mode_text
    mov cx, virtual_mode_length
    jmp short .fail
.no_fpu:
    mov dx, no_fpu_text
    mov cx, no_fpu_length
    jmp short .fail
.no_memory:
    mov dx, no_memory_text
    mov cx, no_memory_length
.fail:
    mov ah, 0x40
    mov bx, 2
    int 0x21
    mov ax, 0x4C00 + CANNOT_RUN
    int 0x21

no_386_text: db "This program needs a 386 or later processor.", 13, 10
no_386_length equ $ - no_386_text
virtual_mode_text: db "This program needs real mode: start DOS without a protected-mode memory manager.", 13, 10
virtual_mode_length equ $ - virtual_mode_text
no_fpu_text: db "This program needs a math coprocessor (387 or later).", 13, 10
no_fpu_length equ $ - no_fpu_text
no_memory_text: db "Not enough memory: this program needs 64 KiB of conventional memory to start.", 13, 10
no_memory_length equ $ - no_memory_text

align 2
fpu_status: dw 0
; All exceptions masked, rounding to nearest, 53-bit precision: arithmetic on doubles rounds as
; on any other IEEE double machine.
fpu_control: dw 0x027F

align 8
gdt:
    dq 0
flat_data:
    ; Base 0, limit 0xFFFFF pages (4 GiB), present read/write data.
    dw 0xFFFF, 0x0000
    db 0x00, 0x92, 0x8F, 0x00
gdt_end:
gdtr:
    dw gdt_end - gdt - 1
    dd 0
