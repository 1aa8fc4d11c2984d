; ticks: prints the BIOS tick count (about 18.2 a second since midnight) in decimal.
bits 16
org 0x100

    xor ah, ah
    int 0x1A
    mov ax, dx
    mov dx, cx
    ; DX:AX in decimal, last digit first, into the end of the buffer.
    mov di, digits_end
    mov bx, 10
.digit:
    mov si, ax
    mov ax, dx
    xor dx, dx
    div bx
    mov cx, ax
    mov ax, si
    div bx
    add dl, '0'
    dec di
    mov [di], dl
    mov dx, cx
    or cx, ax
    jnz .digit
    mov cx, digits_end + 2
    sub cx, di
    mov dx, di
    mov bx, 1
    mov ah, 0x40
    int 0x21
    mov ax, 0x4C00
    int 0x21

digits: times 10 db 0
digits_end: db 13, 10
