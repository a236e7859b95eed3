.686P
.MODEL FLAT

PUBLIC rip_target

.DATA

                ALIGN     16
LOC_00404080    dd        000000003h,000000005h,000000007h,00000000Bh
                dd        00000000Dh,000000011h,000000013h,000000017h
LOC_004040A0    db        'Zentrik data reference fixture',0

.CODE

LOC_004015B0: ;Ref: 004015D1
	MOV                EAX,DWORD PTR [ESP+004h]
	MOV                EDX,EAX
	SHR                EDX,010h
	XOR                EDX,EAX
	IMUL               EDX,EDX,0045D9F3Bh
	MOV                EAX,EDX
	SHR                EAX,010h
	XOR                EAX,EDX
	RETN
rip_target:
	PUSH               EBX
	SUB                ESP,028h
	MOV                EBX,DWORD PTR [ESP+030h]
	MOV                DWORD PTR [ESP+01Ch],OFFSET LOC_004015B0
	MOV                EAX,EBX
	MOV                EDX,000000000h
LOC_004015E0: ;Ref: 004015F3
	LEA                ECX,DWORD PTR [EBX*1+EDX]
	IMUL               ECX,DWORD PTR [EDX*4+LOC_00404080]
	ADD                EAX,ECX
	ADD                EDX,001h
	CMP                EDX,008h
	JNZ                LOC_004015E0
	MOV                EBX,OFFSET LOC_004040A0
	MOV                EDX,00000005Ah
LOC_004015FF: ;Ref: 00401614
	MOV                ECX,EAX
	SHL                ECX,005h
	SUB                ECX,EAX
	MOVZX              EDX,DL
	LEA                EAX,DWORD PTR [ECX*1+EDX]
	ADD                EBX,001h
	MOVZX              EDX,BYTE PTR [EBX]
	TEST               DL,DL
	JNZ                LOC_004015FF
	MOV                EDX,DWORD PTR [ESP+01Ch]
	MOV                DWORD PTR [ESP],EAX
	CALL               EDX
	ADD                ESP,028h
	POP                EBX
	RETN

END
