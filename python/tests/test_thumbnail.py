# The album's thumbnail recipe driven from Python: OrinPicture loads and scales, OrinJPEG
# compresses, OrinBuffer stores; Pillow opens the result.
import pytest

import orin

Image = pytest.importorskip("PIL.Image")


def make_photo(path, size):
    img = Image.new("RGB", size)
    w, h = size
    img.putdata([(x * 255 // w, y * 255 // h, 128) for y in range(h) for x in range(w)])
    img.save(path, "JPEG", quality=95)


def thumbnail(source, target, longest=100):
    pic = orin.create("ORINCORE.OrinPicture")
    pic.Load(str(source))
    w, h = pic.WidthPixels, pic.HeightPixels
    if w >= h:
        pic.ScaleTo(longest, max(1, round(h * longest / w)))
    else:
        pic.ScaleTo(max(1, round(w * longest / h)), longest)
    jpeg = orin.create("ORINCORE.OrinJPEG")
    jpeg.Quality = 92
    buf = jpeg.Compress(pic)
    buf.Store(str(target))
    return buf


@pytest.mark.parametrize("size,expected", [((640, 480), (100, 75)), ((300, 600), (50, 100))])
def test_thumbnail_opens_in_pillow(tmp_path, size, expected):
    src, dst = tmp_path / "photo.jpg", tmp_path / "photo_small.jpg"
    make_photo(src, size)
    buf = thumbnail(src, dst)
    assert buf.ByteArray[:2] == b"\xff\xd8" and buf.Length == dst.stat().st_size
    with Image.open(dst) as img:
        assert img.format == "JPEG" and img.size == expected
        img = img.convert("RGB")
        # The gradient survives: red grows to the right, green downwards, blue stays near 128.
        left, right = img.getpixel((2, expected[1] // 2)), img.getpixel((expected[0] - 3, expected[1] // 2))
        top, bottom = img.getpixel((expected[0] // 2, 2)), img.getpixel((expected[0] // 2, expected[1] - 3))
        assert right[0] - left[0] > 180 and bottom[1] - top[1] > 180
        assert abs(left[2] - 128) < 12


def test_buffer_bytes_from_python(tmp_path):
    buf = orin.create("ORINCORE.OrinBuffer")
    buf.ByteArray = b"\x01\x02\x03"
    assert buf.Length == 3 and buf.Byte(2) == 3
    buf.Store(str(tmp_path / "b.bin"))
    assert (tmp_path / "b.bin").read_bytes() == b"\x01\x02\x03"


def test_loading_a_missing_file_fails(tmp_path):
    pic = orin.create("ORINCORE.OrinPicture")
    with pytest.raises(orin.Error) as e:
        pic.Load(str(tmp_path / "nothing.jpg"))
    assert e.value.hresult & 0x80000000
