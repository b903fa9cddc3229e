import varkestrolium

with open("examples/sample.smc", "rb") as f:
    image = f.read()
# The sample's blocks were built by hand, with tokens that a compressor
# would have saved: rules=0 lists them all the same.
for block in varkestrolium.scan(image, rules=0):
    data = varkestrolium.decompress(image, block.offset)
    address = varkestrolium.file_to_snes(block.offset, image)
    repacked = varkestrolium.compress(data)
    assert varkestrolium.decompress(repacked) == data
    print(f"{block.offset:#x} (${address >> 16:02X}:{address & 0xFFFF:04X}): "
          f"{block.packed_size} bytes unpack to {len(data)}, repack to {len(repacked)}")
