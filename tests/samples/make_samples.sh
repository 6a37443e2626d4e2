#!/bin/bash
# Regenerates the small sample files under tests/samples/files/ with Debian
# tools. Every sample is a real file written by the tool that owns its
# format; the few formats no tool here writes are built in the tests.
# Usage: tests/samples/make_samples.sh [output folder]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/files}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ImageMagick by its full path: another `convert` may come first on PATH.
IM=/usr/bin/convert
FF=(ffmpeg -hide_banner -loglevel error -nostdin -y -fflags +bitexact -flags:v +bitexact -flags:a +bitexact)
VIDEO=(-f lavfi -i "testsrc=size=64x48:rate=25:duration=0.4")
SMALL_VIDEO=(-f lavfi -i "testsrc=size=128x96:rate=25:duration=0.4")
AUDIO=(-f lavfi -i "sine=frequency=440:duration=1:sample_rate=8000")

# Video containers.
"${FF[@]}" "${VIDEO[@]}" -c:v mpeg1video -b:v 64k -f mpeg "$out/sample.mpg"
"${FF[@]}" "${VIDEO[@]}" -c:v mpeg2video -b:v 64k -f vob "$out/sample.vob"
"${FF[@]}" "${VIDEO[@]}" -c:v mpeg4 -b:v 64k -f mp4 "$out/sample.mp4"
"${FF[@]}" "${VIDEO[@]}" -c:v rv10 -b:v 64k -f rm "$out/sample.rm"
"${FF[@]}" "${VIDEO[@]}" -c:v wmv2 -b:v 64k -f asf "$out/sample.asf"
"${FF[@]}" "${VIDEO[@]}" -c:v wmv1 -b:v 64k -f asf "$out/sample.wmv"
"${FF[@]}" "${AUDIO[@]}" -c:a wmav2 -b:a 32k -f asf "$out/sample.wma"
"${FF[@]}" "${VIDEO[@]}" -c:v flv1 -b:v 64k -f swf "$out/sample.swf"
# Flash writes uncompressed movies of version 6; the compressed form of the
# same movie is the zlib stream of everything after the 8-byte header.
python3 - "$out/sample.swf" "$out/sample_cws.swf" <<'PY'
import sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:3] == b'FWS'
open(sys.argv[2], 'wb').write(b'CWS' + data[3:8] + zlib.compress(data[8:], 9))
PY
"${FF[@]}" "${VIDEO[@]}" -c:v mpeg4 -b:v 64k -f avi "$out/sample.avi"
"${FF[@]}" "${VIDEO[@]}" -c:v flv1 -b:v 64k -f flv "$out/sample.flv"
"${FF[@]}" "${SMALL_VIDEO[@]}" -c:v h263 -b:v 64k -f 3gp "$out/sample.3gp"
"${FF[@]}" "${VIDEO[@]}" -c:v mpeg4 -b:v 64k -f matroska "$out/sample.mkv"
"${FF[@]}" "${VIDEO[@]}" -c:v mpeg2video -b:v 64k -f mpegts "$out/sample.ts"
"${FF[@]}" "${VIDEO[@]}" -c:v mpeg2video -b:v 64k -f mpegts -mpegts_m2ts_mode 1 "$out/sample.mts"
"${FF[@]}" -f lavfi -i "testsrc=size=64x48:rate=25:duration=0.4" -c:v mpeg2video -b:v 64k -f mxf "$out/sample.mxf"
"${FF[@]}" "${VIDEO[@]}" -c:v mpeg4 -b:v 64k -f mov "$out/sample.mov"

# Audio.
"${FF[@]}" "${AUDIO[@]}" -c:a libmp3lame -b:a 32k -id3v2_version 3 -write_id3v1 1 \
  -metadata title=Sample -metadata artist=Zelvo -f mp3 "$out/sample.mp3"
"${FF[@]}" "${AUDIO[@]}" -c:a pcm_u8 -f wav "$out/sample.wav"
"${FF[@]}" -f lavfi -i "sine=frequency=440:duration=0.3:sample_rate=48000" -ac 2 -c:a mp2 -b:a 384k \
  -f mp2 "$out/sample.mp2"
"${FF[@]}" "${AUDIO[@]}" -c:a adpcm_yamaha -f mmf "$out/sample.mmf"

# Pictures.
"$IM" -size 64x48 gradient:blue-yellow "$out/sample_jfif.jpg"
"$IM" -size 64x48 gradient:red-green "$work/exif_base.jpg"
"$IM" -size 64x48 plasma:fractal -seed 7 "$out/sample.png" 2>/dev/null || "$IM" -size 64x48 gradient:red-blue "$out/sample.png"
"$IM" -size 64x48 gradient:green-white "$out/sample.gif"
"$IM" -size 64x48 gradient:black-white "BMP3:$out/sample.bmp"
"$IM" -size 64x48 gradient:white-red -compress none "$out/sample.tif"
"$IM" -size 64x48 gradient:white-blue "$out/sample.psd"
"$IM" -size 32x32 gradient:yellow-blue -define icon:auto-resize=16,32 "$out/sample.ico"
# A JPEG that opens with an Exif segment: the JFIF segment of a real JPEG
# replaced by an APP1 "Exif" segment holding an empty little-endian IFD.
python3 - "$work/exif_base.jpg" "$out/sample_exif.jpg" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
assert data[:4] == b'\xff\xd8\xff\xe0'
app0 = 4 + struct.unpack('>H', data[4:6])[0]
tiff = b'II*\x00' + struct.pack('<I', 8) + struct.pack('<H', 0) + struct.pack('<I', 0)
body = b'Exif\x00\x00' + tiff
open(sys.argv[2], 'wb').write(b'\xff\xd8\xff\xe1' + struct.pack('>H', len(body) + 2) + body + data[app0:])
PY

# Documents, archives, databases.
printf 'Sample text for the archives.\n%.0s' {1..20} >"$work/notes.txt"
rm -f "$out/sample.db" "$out/sample.zip" "$out/sample.7z"
sqlite3 "$out/sample.db" "PRAGMA page_size=1024; CREATE TABLE clips(id INTEGER PRIMARY KEY, name TEXT);
  INSERT INTO clips(name) VALUES ('a.mp4'), ('b.mkv');"
(cd "$work" && zip -q -X "$out/sample.zip" notes.txt)
(cd "$work" && 7z a -bd -bso0 "$out/sample.7z" notes.txt)
gzip -9 -n -c "$work/notes.txt" >"$out/sample.gz"
(cd "$work" && gcab -c "$out/sample.cab" notes.txt)

# Office Open XML packages: the parts a minimal document of each kind needs.
python3 - "$out" <<'PY'
import sys, zipfile
out = sys.argv[1]
ct = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
      '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
      '<Default Extension="xml" ContentType="application/xml"/>'
      '<Override PartName="/%s" ContentType="%s"/></Types>')
rels = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
        'officeDocument" Target="%s"/></Relationships>')
kinds = {
  'docx': ('word/document.xml', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml',
           '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p>'
           '<w:r><w:t>Sample</w:t></w:r></w:p></w:body></w:document>'),
  'xlsx': ('xl/workbook.xml', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml',
           '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheets/></workbook>'),
  'pptx': ('ppt/presentation.xml', 'application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml',
           '<p:presentation xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"/>'),
}
for ext, (part, ctype, body) in kinds.items():
    with zipfile.ZipFile('%s/sample.%s' % (out, ext), 'w', zipfile.ZIP_DEFLATED) as z:
        for name, text in (('[Content_Types].xml', ct % (part, ctype)), ('_rels/.rels', rels % part), (part, body)):
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, text)
PY

# Compound files: a version-3 file with 512-byte sectors, one FAT sector,
# one directory sector and one 4096-byte stream in regular sectors.
python3 - "$out" <<'PY'
import struct, sys, uuid
out = sys.argv[1]
FREE, END, FATSECT = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD

def entry(name, kind, clsid=b'\0' * 16, child=FREE, start=0, size=0):
    encoded = (name + '\0').encode('utf-16-le')
    return (encoded.ljust(64, b'\0') + struct.pack('<HBB', len(encoded), kind, 1) +
            struct.pack('<III', FREE, FREE, child) + clsid + struct.pack('<I', 0) + b'\0' * 16 +
            struct.pack('<IIII', start, size, 0, 0))

def compound(path, stream_name, stream, clsid):
    stream = stream.ljust(4096, b'\0')
    data_sectors = len(stream) // 512
    fat_sector, dir_sector = data_sectors, data_sectors + 1
    fat = [i + 1 for i in range(data_sectors - 1)] + [END, FATSECT, END]
    fat += [FREE] * (128 - len(fat))
    header = (bytes.fromhex('D0CF11E0A1B11AE1') + b'\0' * 16 + struct.pack('<HHHH', 0x3E, 3, 0xFFFE, 9) +
              struct.pack('<H', 6) + b'\0' * 6 + struct.pack('<IIIIIIIII', 0, 1, dir_sector, 0, 4096, END, 0, END, 0))
    header += struct.pack('<I', fat_sector) + struct.pack('<I', FREE) * 108
    directory = (entry('Root Entry', 5, clsid, child=1) + entry(stream_name, 2, start=0, size=len(stream)) +
                 b'\0' * 128 * 2)
    with open(path, 'wb') as f:
        f.write(header + stream + b''.join(struct.pack('<I', v) for v in fat) + directory)

guid = lambda text: uuid.UUID(text).bytes_le
# Word's stream opens with its file information block, Excel's with a BIFF8
# beginning-of-file record; PowerPoint is known by its class id.
compound(out + '/sample.doc', 'WordDocument', bytes.fromhex('ECA5C100') + b'\0' * 28,
         guid('00020906-0000-0000-C000-000000000046'))
compound(out + '/sample.xls', 'Workbook', bytes.fromhex('0908100000060500'),
         guid('00020820-0000-0000-C000-000000000046'))
compound(out + '/sample.ppt', 'PowerPoint Document', bytes.fromhex('0F00E803'),
         guid('64818D10-4F9B-11CF-86EA-00AA00B929E8'))
compound(out + '/sample.ole', 'Contents', b'plain compound file', b'\0' * 16)
PY

# A TrueType font: a few glyphs of an installed font, its tables in the
# recommended order.
/usr/bin/pyftsubset /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf --text=Zelvo --canonical-order \
  --output-file="$out/sample.ttf" 2>/dev/null

# Windows programs built with the cross compiler.
cat >"$work/hello.c" <<'C'
int main(void) { return 0; }
C
cat >"$work/lib.c" <<'C'
__declspec(dllexport) int answer(void) { return 42; }
C
x86_64-w64-mingw32-gcc -Os -s -o "$out/sample.exe" "$work/hello.c"
x86_64-w64-mingw32-gcc -Os -s -shared -o "$out/sample.dll" "$work/lib.c"

ls -l "$out"
