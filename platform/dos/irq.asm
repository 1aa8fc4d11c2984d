; Hardware interrupt entries for vectors 8 to 15 (IRQ 0 to 7), and the calls into the handlers
; that DOS had in those vectors. An entry saves every register, addresses the program's data,
; runs on the program's own interrupt stack (the interrupted code may be anywhere, on any stack)
; and calls dos_interrupt_entry(vector). Interrupts stay disabled throughout, so one stack
; serves every vector.
bits 16

extern dos_interrupt_entry
global dos_irq_entry_offsets
global dos_system_handlers
global dos_system_vectors

FIRST_VECTOR equ 8
VECTOR_COUNT equ 8
INTERRUPT_STACK_BYTES equ 4096

section .text

%macro irq_entry 1
irq_entry_%1:
    push word %1
    jmp irq_common
%endmacro

%assign v FIRST_VECTOR
%rep VECTOR_COUNT
    irq_entry v
%assign v v + 1
%endrep

irq_common:
    pushad
    push ds
    push es
    push fs
    push gs
    mov ax, cs
    mov ds, ax
    mov es, ax
    mov bx, sp
    movzx ecx, word [ss:bx + 40]   ; the vector, above the 8 saved words and 8 saved dwords
    mov [interrupted_ss], ss
    mov [interrupted_esp], esp
    mov ss, ax
    mov esp, interrupt_stack_top
    cld
    push ecx
    call dword dos_interrupt_entry
    add esp, 4
    mov ss, [interrupted_ss]
    mov esp, [interrupted_esp]
    pop gs
    pop fs
    pop es
    pop ds
    popad
    add sp, 2
    iret

; Called from C (a 32-bit near call): runs the handler DOS had in the vector as an interrupt
; would, so that a handler taken from vector_get is callable.
%macro system_handler 1
system_handler_%1:
    pushf
    call far [cs:dos_system_vectors + (%1 - FIRST_VECTOR) * 4]
    o32 ret
%endmacro

%assign v FIRST_VECTOR
%rep VECTOR_COUNT
    system_handler v
%assign v v + 1
%endrep

section .rodata
align 4
dos_irq_entry_offsets:
%assign v FIRST_VECTOR
%rep VECTOR_COUNT
    dw irq_entry_ %+ v
%assign v v + 1
%endrep
align 4
dos_system_handlers:
%assign v FIRST_VECTOR
%rep VECTOR_COUNT
    dd system_handler_ %+ v
%assign v v + 1
%endrep

section .data
align 4
dos_system_vectors: times VECTOR_COUNT dd 0

section .bss
alignb 4
interrupted_esp: resd 1
interrupted_ss: resw 1
alignb 16
interrupt_stack: resb INTERRUPT_STACK_BYTES
interrupt_stack_top:

section .text
global dos_ignore_break
global dos_fail_critical_error

; Ctrl-C: carry on.
dos_ignore_break:
    iret

; A disk error: the DOS call fails.
dos_fail_critical_error:
    mov al, 3
    iret
