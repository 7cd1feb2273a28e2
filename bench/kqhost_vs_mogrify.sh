#!/usr/bin/env bash
# kqhost against ImageMagick's mogrify (make bench-kqhost): a folder of 50
# pictures in mixed formats (BMP 24-bit, 8-bit and RLE8, PCX 24- and 8-bit,
# GIF, Targa run-length 24- and 8-bit, PNG, PICT; 640 x 480, photo-like)
# converted to PNG, whole processes timed on the same folder in the same
# run: `kqhost convert ... --to png --out DIR -j 2` beside
# `mogrify -format png -path DIR`. The best of three runs of each counts;
# only the ratio means anything across machines.
#
#     bench/kqhost_vs_mogrify.sh <kqhost program> [runs]
set -euo pipefail
kqhost=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
runs=${2:-3}
python=/usr/bin/python3
mogrify=mogrify-im6.q16
convert=convert-im6.q16
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir in

$python - <<'PY'
from PIL import Image
import numpy as np
rng = np.random.default_rng(5)
y, x = np.mgrid[0:480, 0:640]
for i in range(5):
    base = np.stack([(x + 40 * i) % 256, (y * 2 + 20 * i) % 256, ((x + y) // 3 + 60 * i) % 256], axis=2)
    noise = rng.integers(-12, 13, base.shape)
    blocks = ((x // 80 + y // 60 + i) % 3 == 0)[..., None] * 60
    Image.fromarray(np.clip(base + noise + blocks, 0, 255).astype('uint8'), 'RGB').save('source%d.png' % i)
PY
for i in 0 1 2 3 4; do
  s=source$i.png
  $convert $s BMP3:in/p${i}_bmp24.bmp &
  $convert $s -colors 256 -type Palette BMP3:in/p${i}_bmp8.bmp &
  $convert $s -colors 256 -type Palette -compress RLE BMP3:in/p${i}_rle8.bmp &
  $convert $s in/p${i}_pcx24.pcx &
  wait
  $convert $s -colors 256 -type Palette in/p${i}_pcx8.pcx &
  $convert $s in/p${i}_gif.gif &
  $convert $s -compress RLE in/p${i}_tga24.tga &
  $convert $s -colors 256 -type Palette -compress RLE in/p${i}_tga8.tga &
  cp $s in/p${i}_png.png
  $convert $s in/p${i}_pict.pict &
  wait
done
count=$(ls in | wc -l)

best() {  # best wall-clock nanoseconds of $runs runs of a command
  local best= start t
  for ((r = 0; r < runs; r++)); do
    rm -rf out && mkdir out
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    t=$(( $(date +%s%N) - start ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

k=$(best "$kqhost" convert in/* --to png --out out -j 2 -q)
[ "$(ls out | wc -l)" = "$count" ] || { echo "kqhost wrote $(ls out | wc -l) of $count files" >&2; exit 1; }
m=$(best $mogrify -format png -path out in/*)
[ "$(ls out | wc -l)" = "$count" ] || { echo "mogrify wrote $(ls out | wc -l) of $count files" >&2; exit 1; }
awk -v k="$k" -v m="$m" -v n="$count" 'BEGIN {
  printf "kqhost -j 2:         %6.2f s for %d files\n", k / 1e9, n
  printf "mogrify -format png: %6.2f s for %d files\n", m / 1e9, n
  printf "kqhost / mogrify:    %6.2f\n", k / m }'
