#!/bin/sh
# The baseline "what a user would write instead": the same candidate walk as a plain POSIX shell
# loop, `[ -e ]` per candidate and, with -d, one `curl -fsS -o` per missing file.
#
#   bench/shell-loop.sh [-d] URL BASE CHART FEATURE...
#
# Same order and same lines as get-values-overrides (names from the bits of a counter, the last
# feature being bit 0), so both do the same work; BASE and CHART are used as given.
set -u

download=0
if [ "${1-}" = -d ]; then
  download=1
  shift
fi
if [ $# -lt 4 ]; then
  echo "usage: shell-loop.sh [-d] URL BASE CHART FEATURE..." >&2
  exit 2
fi
url=$1 base=$2 chart=$3
shift 3
n=$#

printf 'Base URL: %s\n' "$url" >&2
printf 'Base path: %s\n' "$base" >&2
printf 'Chart: %s\n' "$chart" >&2
printf 'Features: %s\n' "$*" >&2

result=
k=1
bound=$((1 << n))
while [ "$k" -lt "$bound" ]; do
  name='' first=1 bit=$((n - 1))
  for f in "$@"; do
    if [ $(((k >> bit) & 1)) -eq 1 ]; then
      if [ "$first" -eq 1 ]; then name=$f; else name=$name-$f; fi
      first=0
    fi
    bit=$((bit - 1))
  done
  file=$base/$chart/$name.yaml
  printf 'Override candidate: %s\n' "$file" >&2
  if [ -e "$file" ]; then
    printf 'File found: %s\n' "$file" >&2
    result="${result:+$result }--values $file"
  else
    printf 'File not found: %s\n' "$file" >&2
    if [ "$download" -eq 1 ]; then
      printf 'Trying to download %s\n' "$url/$chart/$name.yaml" >&2
      if curl -fsS -o "$file" "$url/$chart/$name.yaml"; then
        printf 'Successfully downloaded %s\n' "$name.yaml" >&2
        result="${result:+$result }--values $file"
      fi
    fi
  fi
  k=$((k + 1))
done

printf 'Resulting override args: %s\n' "$result" >&2
printf '%s\n' "$result"
