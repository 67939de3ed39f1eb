#!/usr/bin/env bash
# Times whole extractions by tambrix against bsdtar and 7-Zip's 7zz on the
# same archives, and their peak memory, and prints each ratio.
#
#   bench/compare.sh [WORK_DIR]       default WORK_DIR: /tmp/tambrix-compare
#
# Installs what it needs with apt-get (hyperfine, bsdtar, 7zz, GNU time),
# builds a Release tambrix in build-release/, makes the archives there with
# tambrix_make_archives (zlib's deflate and the tests' implode, shrink and
# reduce encoders), then for each archive times, with hyperfine, extraction
# into a fresh folder and, for the largest sets, over the files a first
# extraction left. ROUNDS (default 3) rounds of RUNS (default 3) runs each,
# the commands in turn; the figure is the median of the rounds' medians.
# Peak memory is the median of ROUNDS runs under /usr/bin/time -v.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="${1:-/tmp/tambrix-compare}"
rounds="${ROUNDS:-3}"
runs="${RUNS:-3}"

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v bsdtar >/dev/null || need+=(libarchive-tools)
command -v 7zz >/dev/null || need+=(7zip)
[ -x /usr/bin/time ] || need+=(time)
command -v python3 >/dev/null || need+=(python3)
if [ ${#need[@]} -ne 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi

"$root/scripts/ensure-deps"
build="$root/build-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMBRIX_TESTS=OFF >/dev/null
cmake --build "$build" --target tambrix tambrix_make_archives >/dev/null
tambrix="$build/tambrix"

mkdir -p "$work/archives"
if [ ! -f "$work/archives/.made" ]; then
  "$build/tambrix_make_archives" "$work/archives"
  touch "$work/archives/.made"
fi
out="$work/out"

# Median of numbers, one a line.
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }

# The command line that extracts archive $2 into $out with tool $1.
extract_command() {
  case "$1" in
    tambrix) echo "$tambrix -q -y $2 -d $out" ;;
    bsdtar) echo "bsdtar -xf $2 -C $out" ;;
    7zz) echo "7zz x -y -aoa -bso0 -bsp0 $2 -o$out" ;;
  esac
}

# Median seconds of extracting archive $2 with tool $1, fresh (a new
# folder each run) or over (the files of an earlier extraction in place).
time_extraction() {
  local tool="$1" archive="$2" mode="$3" command prepare json
  command="$(extract_command "$tool" "$archive")"
  if [ "$mode" = fresh ]; then
    prepare="rm -rf $out && mkdir -p $out"
  else
    rm -rf "$out" && mkdir -p "$out" && $command >/dev/null 2>&1
    prepare="true"
  fi
  json="$work/hyperfine.json"
  # hyperfine's warnings about a busy machine go to its log; its errors are shown.
  if ! hyperfine --style none --warmup 1 --runs "$runs" --prepare "$prepare" --export-json "$json" "$command" \
      >/dev/null 2>"$work/hyperfine.log"; then
    cat "$work/hyperfine.log" >&2
    exit 1
  fi
  python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['results'][0]['median'])" "$json"
}

# Median peak resident set size in KB over the rounds, fresh each time.
peak_memory() {
  local tool="$1" archive="$2" command
  command="$(extract_command "$tool" "$archive")"
  for _ in $(seq "$rounds"); do
    rm -rf "$out" && mkdir -p "$out"
    /usr/bin/time -v $command 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ {print $2}'
  done | median
}

# Times tambrix and the other tool in turn, round after round: medians.
declare -A seconds
compare_times() {
  local archive="$1" mode="$2" other="$3" key
  local -a ours=() theirs=()
  for _ in $(seq "$rounds"); do
    ours+=("$(time_extraction tambrix "$archive" "$mode")")
    theirs+=("$(time_extraction "$other" "$archive" "$mode")")
  done
  key="$(basename "$archive" .zip)/$mode"
  seconds["tambrix:$key"]="$(printf '%s\n' "${ours[@]}" | median)"
  seconds["$other:$key"]="$(printf '%s\n' "${theirs[@]}" | median)"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
mb() { python3 -c "import zipfile,sys; print(sum(i.file_size for i in zipfile.ZipFile(sys.argv[1]).infolist()) / 1e6)" "$1"; }

report() {
  local label="$1" archive="$2" mode="$3" other="$4" aim="$5" key ours theirs
  key="$(basename "$archive" .zip)/$mode"
  ours="${seconds[tambrix:$key]}"
  theirs="${seconds[$other:$key]}"
  printf '%-44s tambrix %7.3f s  %-6s %7.3f s  ratio %s  (aim <= %s)\n' \
    "$label" "$ours" "$other" "$theirs" "$(ratio "$ours" "$theirs")" "$aim"
}

a="$work/archives"
echo "Timing extraction (median of $rounds rounds of $runs runs) ..."
compare_times "$a/one_entry.zip" fresh bsdtar
compare_times "$a/tree.zip" fresh bsdtar
compare_times "$a/tree.zip" over bsdtar
compare_times "$a/small_1000.zip" fresh bsdtar
compare_times "$a/small_20000.zip" fresh bsdtar
compare_times "$a/old_imploded.zip" fresh 7zz
compare_times "$a/old_shrunk.zip" fresh 7zz
# Reducing has no other extractor at hand: it is measured against tambrix's
# own inflate of the same files.
ours_reduced=(); ours_deflated=()
for _ in $(seq "$rounds"); do
  ours_reduced+=("$(time_extraction tambrix "$a/old_reduced.zip" fresh)")
  ours_deflated+=("$(time_extraction tambrix "$a/old_deflated.zip" fresh)")
done

echo
report "51 MB in one deflated entry, fresh" "$a/one_entry.zip" fresh bsdtar 0.8
report "120 MB in 2,537 deflated entries, fresh" "$a/tree.zip" fresh bsdtar 0.8
report "120 MB in 2,537 deflated entries, over" "$a/tree.zip" over bsdtar 0.8
report "1,000 small deflated entries, fresh" "$a/small_1000.zip" fresh bsdtar 0.8
report "20,000 small deflated entries, fresh" "$a/small_20000.zip" fresh bsdtar 0.8
report "64 imploded entries (16 MB), fresh" "$a/old_imploded.zip" fresh 7zz 0.5
report "64 shrunk entries (16 MB), fresh" "$a/old_shrunk.zip" fresh 7zz 0.5
size="$(mb "$a/old_reduced.zip")"
reduced="$(printf '%s\n' "${ours_reduced[@]}" | median)"
deflated="$(printf '%s\n' "${ours_deflated[@]}" | median)"
printf '%-44s reduced %7.1f MB/s  deflated %7.1f MB/s  ratio %s  (aim >= 0.8)\n' \
  "64 reduced entries against the same deflated" \
  "$(awk -v s="$size" -v t="$reduced" 'BEGIN {print s / t}')" \
  "$(awk -v s="$size" -v t="$deflated" 'BEGIN {print s / t}')" "$(ratio "$deflated" "$reduced")"

echo
echo "Peak memory (median of $rounds runs, /usr/bin/time -v):"
for archive in one_entry tree small_20000; do
  ours="$(peak_memory tambrix "$a/$archive.zip")"
  theirs="$(peak_memory bsdtar "$a/$archive.zip")"
  printf '%-44s tambrix %8d KB  bsdtar %8d KB  ratio %s  (aim <= 0.7)\n' \
    "$archive.zip" "$ours" "$theirs" "$(ratio "$ours" "$theirs")"
done
rm -rf "$out"
