; Block copy and fill for the C library. They run with 32-bit addresses through DS and ES, whose
; limits start-up raised to 4 GiB, so they reach blocks anywhere in memory.
bits 16
section .text

global memcpy
global memmove
global memset

; void* memcpy(void* to, const void* from, size_t bytes)
; void* memmove(void* to, const void* from, size_t bytes)
; A copy is a move whose blocks do not overlap, so both names take the same path.
memcpy:
memmove:
    push esi
    push edi
    mov edi, [esp + 12]
    mov esi, [esp + 16]
    mov ecx, [esp + 20]
    mov eax, edi
    cmp edi, esi
    jbe .forward
    ; An overlapping move to a higher address runs from the end down.
    lea esi, [esi + ecx - 1]
    lea edi, [edi + ecx - 1]
    std
    a32 rep movsb
    cld
    jmp short .done
.forward:
    a32 rep movsb
.done:
    pop edi
    pop esi
    o32 ret

; void* memset(void* to, int value, size_t bytes)
memset:
    push edi
    mov edi, [esp + 8]
    mov eax, [esp + 12]
    mov ecx, [esp + 16]
    mov edx, edi
    a32 rep stosb
    mov eax, edx
    pop edi
    o32 ret
