.686P
.MODEL FLAT

PUBLIC START_00401765

; Imported functions: each name stands for its import address slot.
EXTERN __imp_GetModuleHandleA:DWORD
GetModuleHandleA TEXTEQU <__imp_GetModuleHandleA>
EXTERN __imp_GetTickCount:DWORD
GetTickCount TEXTEQU <__imp_GetTickCount>
EXTERN __imp_MessageBoxA:DWORD
MessageBoxA TEXTEQU <__imp_MessageBoxA>
EXTERN __imp_printf:DWORD
printf TEXTEQU <__imp_printf>

; Code outside the traced routine.
EXTERN EXT_004015B0:PROC
LOC_004015B0 TEXTEQU <EXT_004015B0>
EXTERN EXT_0040167F:PROC
LOC_0040167F TEXTEQU <EXT_0040167F>
EXTERN EXT_004016D5:PROC
LOC_004016D5 TEXTEQU <EXT_004016D5>
EXTERN EXT_0040171D:PROC
LOC_0040171D TEXTEQU <EXT_0040171D>
EXTERN EXT_00401910:PROC
LOC_00401910 TEXTEQU <EXT_00401910>

.DATA

                ALIGN     16
LOC_00404090    db        'the quick brown fox jumps over the lazy dog',0
LOC_004040BC    db        'words=%d reversed=%s result=%d fib=%d',00Ah,0
LOC_004040E3    db        'module=%p elapsed=%lu',00Ah,0
LOC_004040FA    db        'Zentrik calls fixture',0
                db        010h DUP (0)
LOC_00404120    dd        000000000h,000000002h,000000006h,00000000Bh
                dd        000000009h,000000004h,000000001h,00000000Ah
                dd        000000005h,000000003h,000000007h,000000008h
                dd        000000000h,000000000h,000000000h,000000000h
                ALIGN     16
LOC_00406060    dd        040h DUP (0)

.CODE

START_00401765:
	LEA                ECX,DWORD PTR [ESP+004h]
	AND                ESP,-010h
	PUSH               DWORD PTR [ECX-004h]
	PUSH               EBP
	MOV                EBP,ESP
	PUSH               EDI
	PUSH               ESI
	PUSH               EBX
	PUSH               ECX
	SUB                ESP,038h
	MOV                ESI,DWORD PTR [ECX]
	MOV                EDI,DWORD PTR [ECX+004h]
	CALL               LOC_00401910
	MOV                EBX,OFFSET LOC_00404090
	CMP                ESI,001h
	JLE                LOC_00401790
	MOV                EBX,DWORD PTR [EDI+004h]
LOC_00401790: ;Ref: 0040178B
	MOV                EDI,GetTickCount
	CALL               EDI
	MOV                DWORD PTR [EBP-01Ch],EAX
	MOV                DWORD PTR [ESP],000000000h
	CALL               GetModuleHandleA
	SUB                ESP,004h
	MOV                DWORD PTR [EBP-020h],EAX
	MOV                DWORD PTR [ESP+004h],EBX
	MOV                DWORD PTR [ESP],OFFSET LOC_00406060
	CALL               LOC_004016D5
	MOV                DWORD PTR [ESP],EBX
	CALL               LOC_0040167F
	MOV                DWORD PTR [EBP-024h],EAX
	MOV                DWORD PTR [ESP+004h],00000000Ch
	MOV                DWORD PTR [ESP],OFFSET LOC_00404120
	CALL               LOC_0040171D
	MOV                EBX,EAX
	LEA                EAX,DWORD PTR [ESI+009h]
	MOV                DWORD PTR [ESP],EAX
	CALL               LOC_004015B0
	MOV                DWORD PTR [ESP+010h],EAX
	MOV                DWORD PTR [ESP+00Ch],EBX
	MOV                DWORD PTR [ESP+008h],OFFSET LOC_00406060
	MOV                EDX,DWORD PTR [EBP-024h]
	MOV                DWORD PTR [ESP+004h],EDX
	MOV                DWORD PTR [ESP],OFFSET LOC_004040BC
	CALL               LOC_004028E0
	CALL               EDI
	MOV                EDX,DWORD PTR [EBP-01Ch]
	SUB                EAX,EDX
	MOV                DWORD PTR [ESP+008h],EAX
	MOV                EAX,DWORD PTR [EBP-020h]
	MOV                DWORD PTR [ESP+004h],EAX
	MOV                DWORD PTR [ESP],OFFSET LOC_004040E3
	CALL               LOC_004028E0
	CMP                ESI,002h
	JG                 LOC_0040183F
LOC_00401830: ;Ref: 00401867
	MOVZX              EAX,BL
	LEA                ESP,DWORD PTR [EBP-010h]
	POP                ECX
	POP                EBX
	POP                ESI
	POP                EDI
	POP                EBP
	LEA                ESP,DWORD PTR [ECX-004h]
	RETN
LOC_0040183F: ;Ref: 0040182E
	MOV                DWORD PTR [ESP+00Ch],000000000h
	MOV                DWORD PTR [ESP+008h],OFFSET LOC_004040FA
	MOV                DWORD PTR [ESP+004h],OFFSET LOC_00406060
	MOV                DWORD PTR [ESP],000000000h
	CALL               MessageBoxA
	SUB                ESP,010h
	JMP                LOC_00401830
LOC_004028E0: ;Ref: 00401808, 00401826
	JMP                printf

END
