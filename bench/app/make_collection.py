#!/usr/bin/python3
"""Builds an album collection for Fotheron: a database with albums, placed photos and packages,
plus the picture files they name (covers, photos and small thumbnails).

  make_collection.py DIR --photos N [--albums A] [--packages P] [--full-photos]

The database is DIR/Fotheron.mdb; pictures go under DIR/pictures. Thumbnails are small JPEG
files (a handful of distinct images written many times, so large collections build quickly).
"""
import argparse
import io
import os
import random
import sqlite3

from PIL import Image, ImageDraw

def program_schema():
    """The CREATE TABLE statements the program itself uses for a new database, read from its
    source so the collection always matches what the program expects."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "src",
                          "collection", "albumdatabase.cpp")
    with open(source, encoding="utf-8") as f:
        text = f.read()
    begin = text.index('kSchema = R"sql(') + len('kSchema = R"sql(')
    return text[begin:text.index(')sql"', begin)]


SCHEMA = program_schema()

PALETTE = [(214, 96, 77), (242, 177, 52), (86, 160, 211), (120, 180, 90), (160, 110, 190),
           (70, 130, 120), (230, 140, 160), (200, 200, 90)]
SLOTS = [(7000, 1080), (8680, 1080), (7000, 2880), (8680, 2880),
         (10860, 1080), (12640, 1080), (10860, 2880), (12640, 2880)]


def scene(w, h, seed):
    """A small landscape: sky, sun, hills, in colours picked by seed."""
    rnd = random.Random(seed)
    img = Image.new("RGB", (w, h))
    d = ImageDraw.Draw(img)
    top = PALETTE[seed % len(PALETTE)]
    for y in range(h):
        t = y / max(1, h - 1)
        d.line([(0, y), (w, y)], fill=tuple(int(c * (1 - 0.5 * t) + 255 * 0.3 * t) for c in top))
    r = h // 6
    sx, sy = rnd.randint(r, w - r), rnd.randint(r, h // 2)
    d.ellipse([sx - r, sy - r, sx + r, sy + r], fill=(255, 236, 150))
    for k in range(3):
        base = h * (0.55 + 0.12 * k)
        col = tuple(max(0, c - 40 * k) for c in PALETTE[(seed + 3 + k) % len(PALETTE)])
        pts = [(0, h)] + [(x, base - rnd.randint(0, h // 5)) for x in range(0, w + 20, max(10, w // 6))] + [(w, h)]
        d.polygon(pts, fill=col)
    return img


def jpeg_bytes(img, quality=88):
    buf = io.BytesIO()
    img.save(buf, "JPEG", quality=quality)
    return buf.getvalue()


def cover(seed):
    """A small cloth-like tile for album covers."""
    img = Image.new("RGB", (24, 24), PALETTE[seed % len(PALETTE)])
    d = ImageDraw.Draw(img)
    dark = tuple(max(0, c - 50) for c in PALETTE[seed % len(PALETTE)])
    for i in range(0, 24, 6):
        d.line([(i, 0), (i, 23)], fill=dark)
        d.line([(0, i), (23, i)], fill=dark)
    return img


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--photos", type=int, default=40)
    ap.add_argument("--albums", type=int, default=4)
    ap.add_argument("--packages", type=int, default=2)
    ap.add_argument("--package-photos", type=int, default=5)
    ap.add_argument("--full-photos", action="store_true", help="write full-size photo files too")
    a = ap.parse_args()

    pics = os.path.join(a.dir, "pictures")
    thumbs = os.path.join(pics, "thumbnails")
    os.makedirs(thumbs, exist_ok=True)
    db_path = os.path.join(a.dir, "Fotheron.mdb")
    if os.path.exists(db_path):
        os.remove(db_path)
    db = sqlite3.connect(db_path)
    db.executescript(SCHEMA)

    variants = [jpeg_bytes(scene(100, 75 if i % 3 else 100, i)) for i in range(8)]
    for i in range(a.albums):
        cp = os.path.join(pics, "cover%d.png" % i)
        cover(i).save(cp)
        per = a.photos // a.albums + (1 if i < a.photos % a.albums else 0)
        pages = max(1, (per + 7) // 8)
        x = 720 + (i % 3) * 1560
        db.execute('INSERT INTO Albums VALUES (?,?,?,?,?,?,?)',
                   (i + 1, "Album %d" % (i + 1), cp, (0, 6, 12)[i % 3], pages, x, 3840))
        rows = []
        for k in range(per):
            name = "a%02d_%05d" % (i + 1, k)
            photo = os.path.join(pics, name + ".jpg")
            thumb = os.path.join(thumbs, name + "_small.jpg")
            data = variants[(i + k) % len(variants)]
            with open(thumb, "wb") as f:
                f.write(data)
            if a.full_photos:
                scene(640, 480 if (i + k) % 3 else 640, i + k).save(photo, "JPEG", quality=85)
            sx, sy = SLOTS[k % 8]
            rows.append((photo, str(i + 1), k // 8 + 1, "Photo %d of album %d" % (k + 1, i + 1),
                         (k * 7) % 14, thumb, sx, sy, "2026-12-13"))
        db.executemany("INSERT INTO Photos VALUES (?,?,?,?,?,?,?,?,?)", rows)

    for p in range(a.packages):
        db.execute('INSERT INTO Packages VALUES (?,?,?,?,?,?)',
                   (p + 1, "Roll %d" % (p + 1), pics, (0, 6, 11)[p % 3], 6240 + p * 1950, 6360))
        for k in range(a.package_photos):
            name = "p%02d_%03d" % (p + 1, k)
            thumb = os.path.join(thumbs, name + "_small.jpg")
            with open(thumb, "wb") as f:
                f.write(variants[(p + k + 3) % len(variants)])
            db.execute('INSERT INTO ShoeboxPhotos VALUES (?,?,?,?,?,?,?)',
                       (p + 1, os.path.join(pics, name + ".jpg"), "stamp", "stamp", "2026-12-13", 0, thumb))
    db.commit()
    db.close()
    print(db_path)


if __name__ == "__main__":
    main()
