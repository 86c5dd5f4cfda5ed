#!/usr/bin/env bash
# Fails when an include points upwards: the text engine knows nothing of the editor, the core
# knows none of the parts, a part knows no other part; only src/app (the wiring) knows them all.
set -uo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
cd "$root/src" || exit 2
declare -A allowed=(
  [text]="text"
  [core]="core text"
  [documents]="documents core text"
  [appearance]="appearance core text"
  [music]="music core text"
  [festive]="festive core text"
  [app]="app core text documents appearance music festive"
)
bad=0
for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r line; do
    target=${line#*\"}
    target=${target%%/*}
    case " ${allowed[$folder]} " in
      *" $target "*) ;;
      *) echo "src/$line"; bad=1 ;;
    esac
  done < <(grep -rnE '#include "[a-z_]+/' "$folder" | sed -E 's/:[0-9]+:/: /')
done
for folder in */; do
  folder=${folder%/}
  [ -n "${allowed[$folder]+x}" ] || { echo "src/$folder: a folder the layering does not know"; bad=1; }
done
if [ "$bad" -ne 0 ]; then
  echo "layering: FAILED (includes above point upwards or sideways)"
  exit 1
fi
echo "layering: text <- core <- parts <- app, nothing upwards"
