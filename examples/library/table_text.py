import varkestrolium

table = varkestrolium.Table("41=A\n42=B\n43=C\n44=D\n80=AB\n81=BCD\n/00\n*01\n")
print(table.decode(bytes.fromhex("4181018000")))                # ABCD, then AB<end>
data, saved = table.encode_report("ABCD\nABCD<end>")
print(data.hex(" "), saved)                                     # 41 81 01 41 81 00 2
print(table.encode("ABCD\nABCD<end>", greedy=True).hex(" "))    # 80 43 44 01 80 43 44 00
print(table.warnings)                                           # []
try:
    table.encode("ABE")
except varkestrolium.Error as refusal:
    print(refusal)  # line 1, column 3: 'E' (U+0045) is in no entry of the table
