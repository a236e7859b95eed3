.DATA

LOC_00402000    db        'CD',00Ah,'E',0
LOC_00402010    db        'Hi',00Dh,00Ah,0
LOC_00402020    db        00Ah,'starts with LF, it',027h,'s quoted',0
LOC_00402040    db        0
LOC_00402100    db        000h,001h,002h,003h,004h,005h,006h,007h,008h,009h,00Ah,00Bh,00Ch,00Dh,00Eh,00Fh
LOC_00402120    db        020h,021h,022h,023h,024h,025h,026h,027h,028h,029h,02Ah,02Bh,02Ch,02Dh,02Eh,02Fh
                db        030h
LOC_00402140    dw        04140h,04342h,04544h,04746h,04948h,04B4Ah,04D4Ch,04F4Eh
                dw        05150h
LOC_00402160    dd        063626160h,067666564h,06B6A6968h,06F6E6D6Ch
                dd        073727170h,077767574h
LOC_00402180    dd        083828180h
LOC_00402190:
LOC_004021C0    dd        0C3C2C1C0h
LOC_004021C4    dd        0C7C6C5C4h,0CBCAC9C8h,0CFCECDCCh
LOC_004021E0    db        0E0h,0E1h,0E2h
LOC_004021E3    dw        0E4E3h,0E6E5h
                db        0E7h
LOC_00402FF0    dw        00000h,00000h,00000h,00000h,00000h,00000h
LOC_00402FFC    db        'ta'
LOC_00402FFE    db        'il',0

.CODE

	RETN                
