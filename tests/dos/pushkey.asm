; pushkey: puts the space bar into the BIOS keyboard buffer, as if it had been pressed, for the
; next program to read.
bits 16
org 0x100

    mov ah, 0x05
    mov cx, 0x3920   ; scan code 0x39, character ' '
    int 0x16
    mov ax, 0x4C00
    int 0x21
