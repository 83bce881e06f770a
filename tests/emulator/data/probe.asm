; A DOS program for the emulator tests, assembled with nasm (nasm -f bin).
; PROBE C:\FOLDER lists the folder with find-first and find-next and opens every entry by the
; name DOS shows, one line an entry:
;   NAME <tab> D or F <tab> what the open read <cr><lf>
; A file is read itself, a folder through its ID.TXT. "." and ".." are left out.
; PROBE @NAME opens NAME as it is given and writes  NAME <tab> what the open read <cr><lf>.
; PROBE +NAME creates NAME (and closes it) and writes  NAME <tab> + <cr><lf>.
; PROBE -NAME erases NAME and writes  NAME <tab> - <cr><lf>.
; PROBE ?NAME waits until NAME opens, trying again and again, and writes nothing.
; A failed open or create writes "!" and the DOS error code in hex instead.
        cpu 8086
        org 100h

start:  mov di, path                     ; the command tail: the folder
        call copyCommandTail
        mov [folderEnd], di
        cmp byte [path], '?'
        je .wait
        cmp byte [path], '+'
        je .create
        cmp byte [path], '-'
        je .erase
        cmp byte [path], '@'
        jne .list
        mov si, path + 1
        call writeString
        mov si, tab
        call writeString
        mov dx, path + 1
        call show
        jmp done
.wait:  mov dx, path + 1
        mov ax, 3D00h
        int 21h
        jc .wait
        mov bx, ax
        mov ah, 3Eh
        int 21h
        jmp done
.create:
        mov si, path + 1
        call writeString
        mov si, tab
        call writeString
        mov dx, path + 1
        xor cx, cx
        mov ah, 3Ch
        int 21h
        jc .notMade
        mov bx, ax
        mov ah, 3Eh
        int 21h
        mov si, madeMark
        call writeString
        jmp .made
.notMade:
        call writeFailure
.made:  mov si, lineEnd
        call writeString
        jmp done
.erase:
        mov si, path + 1
        call writeString
        mov si, tab
        call writeString
        mov dx, path + 1
        mov ah, 41h
        int 21h
        jc .notMade
        mov si, erasedMark
        call writeString
        jmp .made
.list:
        mov dx, dta
        mov ah, 1Ah
        int 21h
        mov si, pattern
        call append
        mov dx, path
        mov cx, 37h                     ; read-only, hidden, system, folders, archive
        mov ah, 4Eh
        int 21h
        jc done

entry:  mov si, dta + 1Eh
        cmp byte [si], '.'
        jne .shown
        cmp byte [si + 1], 0
        je next
        cmp word [si + 1], '.'          ; ".." and its NUL
        je next
.shown: call writeString
        mov si, tab
        call writeString
        mov si, fileMark
        test byte [dta + 15h], 10h
        jz .mark
        mov si, folderMark
.mark:  call writeString
        mov si, tab
        call writeString

        mov di, [folderEnd]             ; the entry's path
        mov al, '\'
        stosb
        mov si, dta + 1Eh
        call append
        test byte [dta + 15h], 10h
        jz .open
        mov si, idFile
        call append
.open:  mov dx, path
        call show
next:   mov ah, 4Fh
        int 21h
        jnc entry
done:   mov ax, 4C00h
        int 21h

; Opens the file named at DX and writes what it holds (or "!" and the error code), and the
; line's end.
show:   mov ax, 3D00h
        int 21h
        jc .failed
        mov bx, ax
        mov dx, buffer
        mov cx, 200
        mov ah, 3Fh
        int 21h
        jc .failed
        push ax
        mov ah, 3Eh
        int 21h
        pop cx
        mov dx, buffer
        call write
        jmp .endLine
.failed:
        call writeFailure
.endLine:
        mov si, lineEnd
        jmp writeString

; Writes "!" and the DOS error code in AL in hex.
writeFailure:
        mov [errorCode], al
        mov si, bang
        call writeString
        mov al, [errorCode]
        jmp writeHex

; Appends the string at SI (with its NUL) at DI; DI is left on the NUL.
append: lodsb
        stosb
        test al, al
        jnz append
        dec di
        ret

; Writes the NUL-ended string at SI to standard output.
writeString:
        mov dx, si
        xor cx, cx
.count: lodsb
        test al, al
        jz write
        inc cx
        jmp .count

; Writes CX bytes at DX to standard output.
write:  mov bx, 1
        mov ah, 40h
        int 21h
        ret

writeHex:
        mov ah, al
        mov cl, 4
        shr al, cl
        call .digit
        mov al, ah
        and al, 0Fh
.digit: push ax
        add al, '0'
        cmp al, '9'
        jbe .out
        add al, 'A' - '9' - 1
.out:   mov [hexDigit], al
        mov dx, hexDigit
        mov cx, 1
        call write
        pop ax
        ret

%include "command_tail.inc"

pattern:    db '\*.*', 0
idFile:     db '\ID.TXT', 0
tab:        db 9, 0
fileMark:   db 'F', 0
folderMark: db 'D', 0
bang:       db '!', 0
madeMark:   db '+', 0
erasedMark: db '-', 0
lineEnd:    db 13, 10, 0
hexDigit:   db 0
errorCode:  db 0
folderEnd:  dw 0
dta:        times 128 db 0
path:       times 160 db 0
buffer:     times 200 db 0
