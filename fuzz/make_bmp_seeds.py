#!/usr/bin/env python3
"""Writes the seed inputs of the bitmap fuzzer: small valid files of every kind
the readers accept (each depth, every header version, top-down rows, bit fields,
packed DIBs, icon images and icon files). Usage: make_bmp_seeds.py OUTDIR"""
import os
import struct
import sys


def rows(w, h, bpp, values, top_down=False):
    stride = (w * bpp + 31) // 32 * 4
    out = bytearray(stride * h)
    for y in range(h):
        r = y if top_down else h - 1 - y
        base = r * stride
        for x in range(w):
            v = values[y * w + x]
            if bpp == 1:
                out[base + x // 8] |= (v & 1) << (7 - x % 8)
            elif bpp == 4:
                out[base + x // 2] |= (v & 15) << (0 if x % 2 else 4)
            else:
                n = bpp // 8
                out[base + x * n:base + x * n + n] = (v & ((1 << bpp) - 1)).to_bytes(n, "little")
    return bytes(out)


def dib(w, h, bpp, pixels, header=40, compression=0, masks=(), palette=(), top_down=False,
        icon=False):
    hh = -h if top_down else h
    if icon:
        hh = 2 * h
    if header == 12:
        hdr = struct.pack("<IHHHH", 12, w, hh, 1, bpp)
    else:
        hdr = struct.pack("<IiiHHIIiiII", header, w, hh, 1, bpp, compression, len(pixels),
                          2835, 2835, len(palette), 0)
        extra = list(masks) + [0] * 32
        if header > 40:
            hdr += struct.pack("<%dI" % ((header - 40) // 4), *extra[:(header - 40) // 4])
        elif masks:
            hdr += struct.pack("<%dI" % len(masks), *masks)
    pal = b"".join(struct.pack("<BBB", c & 255, (c >> 8) & 255, c >> 16) +
                   (b"" if header == 12 else b"\0") for c in palette)
    return hdr + pal + pixels


def bmp(d, pixel_len):
    off = 14 + len(d) - pixel_len
    return b"BM" + struct.pack("<IHHI", 14 + len(d), 0, 0, off) + d


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bpp, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bpp, len(data), offset)
        offset += len(data)
    return out + b"".join(d for _, _, d in images)


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    w, h = 5, 3
    idx = [(x + 2 * y) % 6 for y in range(h) for x in range(w)]
    rgb = [((x * 50) << 16) | ((y * 80) << 8) | (x * y * 20) for y in range(h) for x in range(w)]
    pal = [0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x804020]
    seeds = {}

    def put(name, d, pixel_len):
        seeds["seed-" + name + ".bmp"] = bmp(d, pixel_len)

    for bpp in (1, 4, 8):
        vals = [v & ((1 << bpp) - 1) for v in idx]
        p = rows(w, h, bpp, vals)
        n = min(len(pal), 1 << bpp)
        put("%dbpp" % bpp, dib(w, h, bpp, p, palette=pal[:n]), len(p))
        put("%dbpp-core" % bpp, dib(w, h, bpp, p, header=12, palette=(pal * 43)[:1 << bpp]), len(p))
    p = rows(w, h, 8, idx, top_down=True)
    put("8bpp-topdown", dib(w, h, 8, p, palette=pal, top_down=True), len(p))
    p = rows(w, h, 24, rgb)
    put("24bpp", dib(w, h, 24, p), len(p))
    put("24bpp-v5", dib(w, h, 24, p, header=124), len(p))
    p = rows(w, h, 24, rgb, top_down=True)
    put("24bpp-topdown", dib(w, h, 24, p, top_down=True), len(p))
    v16 = [((v >> 19) << 10) | (((v >> 11) & 31) << 5) | ((v >> 3) & 31) for v in rgb]
    p = rows(w, h, 16, v16)
    put("16bpp-555", dib(w, h, 16, p), len(p))
    put("16bpp-565-bitfields", dib(w, h, 16, p, compression=3, masks=(0xF800, 0x7E0, 0x1F)), len(p))
    put("16bpp-565-v2", dib(w, h, 16, p, header=52, compression=3, masks=(0xF800, 0x7E0, 0x1F)),
        len(p))
    put("16bpp-4444-v3", dib(w, h, 16, p, header=56, compression=3,
                             masks=(0xF00, 0xF0, 0xF, 0xF000)), len(p))
    p = rows(w, h, 32, [v | 0x80000000 for v in rgb])
    put("32bpp", dib(w, h, 32, p), len(p))
    put("32bpp-v4-alpha", dib(w, h, 32, p, header=108, compression=3,
                              masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)), len(p))
    p = rows(w, h, 32, rgb, top_down=True)
    put("32bpp-v5-topdown-bitfields", dib(w, h, 32, p, header=124, compression=3,
                                          masks=(0xFF, 0xFF00, 0xFF0000), top_down=True), len(p))
    # Packed DIBs and icons.
    p = rows(w, h, 24, rgb)
    seeds["seed-packed-24bpp.dib"] = dib(w, h, 24, p)
    p = rows(w, h, 8, idx)
    seeds["seed-packed-8bpp.dib"] = dib(w, h, 8, p, palette=pal)
    images = []
    for size, bpp in ((16, 4), (32, 24), (48, 32)):
        vals = [(x ^ y) & ((1 << min(bpp, 24)) - 1) for y in range(size) for x in range(size)]
        mask = rows(size, size, 1, [(x + y) & 1 for y in range(size) for x in range(size)])
        d = dib(size, size, bpp, rows(size, size, bpp, vals) + mask, icon=True,
                palette=(pal * 3)[:16] if bpp == 4 else ())
        images.append((size, bpp, d))
        seeds["seed-icon-%dx%d-%dbpp.dib" % (size, size, bpp)] = d
    seeds["seed-icon-3-images.ico"] = ico(images)
    seeds["seed-icon-1-image.ico"] = ico(images[:1])
    for name, data in sorted(seeds.items()):
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)
    print("%d seeds written to %s" % (len(seeds), outdir))


if __name__ == "__main__":
    main()
