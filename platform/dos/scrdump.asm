; scrdump FILE: writes the 25 rows of the colour text screen to FILE, one line per row with its
; trailing blanks cut. A headless run reads with it what a program wrote to the console, such as
; its messages on standard error, which DOS cannot redirect.
bits 16
org 0x100

ROWS equ 25
COLUMNS equ 80

    cld
    mov si, 0x81
.skip:
    lodsb
    cmp al, ' '
    je .skip
    cmp al, 13
    je .fail
    lea dx, [si - 1]
.name:
    lodsb
    cmp al, ' '
    je .named
    cmp al, 13
    jne .name
.named:
    mov byte [si - 1], 0
    mov ah, 0x3C
    xor cx, cx
    int 0x21
    jc .fail
    mov [handle], ax

    xor si, si
    mov bp, ROWS
.row:
    push ds
    mov ax, 0xB800
    mov ds, ax
    mov di, line
    mov cx, COLUMNS
.column:
    mov al, [si]
    mov [cs:di], al
    inc di
    add si, 2
    loop .column
    pop ds
.trim:
    cmp di, line
    je .trimmed
    cmp byte [di - 1], ' '
    jne .trimmed
    dec di
    jmp .trim
.trimmed:
    mov word [di], 0x0A0D
    add di, 2
    mov cx, di
    sub cx, line
    mov dx, line
    mov bx, [handle]
    mov ah, 0x40
    int 0x21
    jc .fail
    dec bp
    jnz .row

    mov bx, [handle]
    mov ah, 0x3E
    int 0x21
    mov ax, 0x4C00
    int 0x21
.fail:
    mov ax, 0x4C01
    int 0x21

handle: dw 0
line: times COLUMNS + 2 db 0
