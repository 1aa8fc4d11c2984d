; Calls into the extended memory driver: found through the multiplex interrupt, entered with a
; far call and AH as the function.
bits 16
section .text

global dos_xms_find
global dos_xms_call

; int dos_xms_find(void): 1 when a driver is installed (its entry is kept), else 0.
dos_xms_find:
    push ebx
    mov ax, 0x4300
    int 0x2F
    cmp al, 0x80
    jne .none
    push es
    mov ax, 0x4310
    int 0x2F
    mov [xms_entry], bx
    mov [xms_entry + 2], es
    pop es
    pop ebx
    mov eax, 1
    o32 ret
.none:
    pop ebx
    xor eax, eax
    o32 ret

; void dos_xms_call(XmsRegisters* registers): AX, BX and DX in, AX, BX and DX out.
dos_xms_call:
    push ebx
    push esi
    mov esi, [esp + 12]
    mov ax, [esi]
    mov bx, [esi + 2]
    mov dx, [esi + 4]
    call far [xms_entry]
    mov esi, [esp + 12]
    mov [esi], ax
    mov [esi + 2], bx
    mov [esi + 4], dx
    pop esi
    pop ebx
    o32 ret

section .bss
alignb 4
xms_entry: resd 1
