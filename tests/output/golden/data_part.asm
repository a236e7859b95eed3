.DATA

LOC_00402000    db        'CD',00Ah,'E',0
LOC_00402010    db        'Hi',00Dh,00Ah,0
LOC_00402020    db        00Ah,'starts with LF, it',027h,'s quoted',0
LOC_00402040    db        0
LOC_00402100    db        000h,001h,002h,003h,004h,005h,006h,007h,008h,009h,00Ah,00Bh,00Ch,00Dh,00Eh,00Fh
LOC_00402101    db        001h,002h,003h,004h,005h,006h,007h,008h,009h,00Ah,00Bh,00Ch,00Dh,00Eh,00Fh,010h
                db        011h
LOC_00402102    dw        00302h,00504h,00706h,00908h,00B0Ah,00D0Ch,00F0Eh,01110h
                dw        01312h
LOC_00402104    dd        007060504h,00B0A0908h,00F0E0D0Ch,013121110h
                dd        017161514h,01B1A1918h
LOC_00402108    dd        00B0A0908h
LOC_0040210C:
LOC_00402FFC    db        'tail',0
LOC_00402FFE:
LOC_00402FF0    dw        00000h,00000h,00000h,00000h,00000h,00000h,06174h,06C69h

.CODE

	RETN                
