; A DOS program for the emulator tests, assembled with nasm (nasm -f bin): the BBS's uploads.
; APPENDER C:\AREA\SFFILES.BBS appends LINES numbered lines to that list, one at a time, as a
; BBS adds an upload: open, seek to the end, write the line, close. The line of upload n is
;   UPnnnnn.ZIP  an upload of the live BBS, number nnnnn <cr><lf>
; The lines come in batches of BATCH: before batch b it waits for the file C:\TICKS\bbbbb
; (five digits) that the host makes as it starts its run number b, and removes it, so that
; the uploads are spread over the host's runs however fast either side is. It makes C:\STARTED.TXT before
; it waits for the first tick, and C:\APPENDED.TXT when every line is written. A DOS call
; that fails ends it with errorlevel 1 and no such file.
; Between two uploads it waits PACE microseconds (BIOS wait), so that a batch lasts about as
; long as a run of the host. LINES, BATCH and PACE may be given with -D.
        cpu 8086
        org 100h

%ifndef LINES
%define LINES 300
%endif
%ifndef BATCH
%define BATCH 10
%endif
%ifndef PACE
%define PACE 5000
%endif

start:  mov di, list                     ; the command tail: the list's name
        call copyCommandTail
        mov byte [di], 0
        mov dx, startedName
        call make
        mov word [upload], 1

next:   mov ax, [upload]
        cmp ax, LINES
        ja finished
        dec ax                          ; the first upload of a batch waits for its tick
        xor dx, dx
        mov cx, BATCH
        div cx
        or dx, dx
        jnz append
        inc ax
        mov di, tickNumber
        call digits
.wait:  mov dx, tick
        mov ax, 3D00h                   ; open for reading: does the tick exist yet?
        int 21h
        jnc .ticked
        mov ah, 86h                     ; not yet: a millisecond's wait, then look again
        xor cx, cx
        mov dx, 1000
        int 15h
        jmp .wait
.ticked:
        mov bx, ax
        mov ah, 3Eh
        int 21h
        jc failed
        mov dx, tick                    ; taken: the host may make the next
        mov ah, 41h
        int 21h
        jc failed

append: mov ah, 86h
        mov cx, PACE >> 16
        mov dx, PACE & 0FFFFh
        int 15h
        mov ax, [upload]
        mov di, lineNumber1
        call digits
        mov ax, [upload]
        mov di, lineNumber2
        call digits
        mov dx, list
        mov ax, 3D01h                   ; open for writing
        int 21h
        jc failed
        mov bx, ax
        mov ax, 4202h                   ; to the end
        xor cx, cx
        xor dx, dx
        int 21h
        jc failed
        mov ah, 40h
        mov cx, lineEnd - line
        mov dx, line
        int 21h
        jc failed
        cmp ax, lineEnd - line
        jne failed
        mov ah, 3Eh
        int 21h
        jc failed
        inc word [upload]
        jmp next

finished:
        mov dx, doneName
        call make
        mov ax, 4C00h
        int 21h

failed: mov ax, 4C01h
        int 21h

; Makes the empty file named at DX.
make:   mov ah, 3Ch                     ; create
        xor cx, cx
        int 21h
        jc failed
        mov bx, ax
        mov ah, 3Eh
        int 21h
        jc failed
        ret

; Writes AX as five decimal digits at DI.
digits: add di, 4
        mov cx, 5
        mov bx, 10
.digit: xor dx, dx
        div bx
        add dl, '0'
        mov [di], dl
        dec di
        loop .digit
        ret

%include "command_tail.inc"

line:   db 'UP'
lineNumber1:
        db '00000.ZIP  an upload of the live BBS, number '
lineNumber2:
        db '00000', 0Dh, 0Ah
lineEnd:
tick:   db 'C:\TICKS\'
tickNumber:
        db '00000', 0
startedName:
        db 'C:\STARTED.TXT', 0
doneName:
        db 'C:\APPENDED.TXT', 0
upload: dw 0
list:   times 128 db 0
