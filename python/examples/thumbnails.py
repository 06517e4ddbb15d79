# Makes 100-pixel JPEG thumbnails of every photo in a folder, the way the album does:
# OrinPicture loads and scales, OrinJPEG compresses at quality 92, OrinBuffer stores.
#   python3 thumbnails.py FOLDER
import pathlib
import sys

import orin

folder = pathlib.Path(sys.argv[1])
out = folder / "thumbnails"
out.mkdir(exist_ok=True)
pic = orin.create("ORINCORE.OrinPicture")
jpeg = orin.create("ORINCORE.OrinJPEG")
jpeg.Quality = 92
for photo in sorted(folder.iterdir()):
    if photo.suffix.lower() not in (".jpg", ".jpeg"):
        continue
    try:
        pic.Load(str(photo))
    except orin.Error as e:
        print(f"{photo.name}: {e.name}")
        continue
    w, h = pic.WidthPixels, pic.HeightPixels
    if w >= h:
        pic.ScaleTo(100, max(1, round(h * 100 / w)))
    else:
        pic.ScaleTo(max(1, round(w * 100 / h)), 100)
    target = out / (photo.stem + "_small.jpg")
    jpeg.Compress(pic).Store(str(target))
    print(f"{photo.name}: {w}x{h} -> {target.name} {pic.WidthPixels}x{pic.HeightPixels}")
