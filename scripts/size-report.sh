#!/usr/bin/env bash
# The Windows programs' sizes: for each program its file, its song image and
# the bytes left for code and data, against the budget of code and data that
# the 32-bit programs are held to. The Windows build writes the list of its
# programs (program-sizes.txt) and runs this as its size_report target.
#   size-report.sh LIST            prints the table
#   size-report.sh LIST --check    also fails unless every program is within
#                                  its budget (32-bit builds), has no window
#                                  or console (GUI subsystem), imports from
#                                  KERNEL32 and WINMM only and carries no
#                                  debugging sections
set -euo pipefail
list=$1
check=${2:-}
[[ -f $list ]] || { echo "$list: no such list of programs; configure the Windows build first" >&2; exit 2; }

# LIST: "objdump PATH" on its first line, then per program:
#   name exe image budget    (budget 0: none applies to this build)
read -r _ objdump <"$list"
failures=0
fail() {
    echo "$1: $2" >&2
    failures=$((failures + 1))
}
bytes() { sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$1"; }  # 12345 -> 12,345

printf '| program | file | song image | code and data | budget |\n|---|---|---|---|---|\n'
while read -r name exe image budget; do
    for f in "$exe" "$image"; do [[ -f $f ]] || { echo "$f is missing: build the Windows programs first" >&2; exit 1; }; done
    file=$(stat -c %s "$exe")
    song=$(stat -c %s "$image")
    left=$((file - song))
    shown_budget="none"
    ((budget)) && shown_budget="$(bytes "$budget") B"
    printf '| %s.exe | %s B | %s B | %s B | %s |\n' "$name" "$(bytes "$file")" "$(bytes "$song")" "$(bytes "$left")" "$shown_budget"
    [[ $check == --check ]] || continue

    headers=$("$objdump" -p -h "$exe")
    if ((budget && left > budget)); then
        fail "$exe" "$left bytes of code and data, over the budget of $budget"
    fi
    grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" || fail "$exe" "not a GUI-subsystem program: it would open a console"
    dlls=$(grep 'DLL Name:' <<<"$headers" | awk '{print toupper($3)}' | sort -u | tr '\n' ' ')
    [[ $dlls == "KERNEL32.DLL WINMM.DLL " ]] || fail "$exe" "imports from ${dlls:-nothing}, not from KERNEL32 and WINMM only"
    if grep -qE '^ +[0-9]+ \.debug' <<<"$headers"; then fail "$exe" "carries debugging sections: not stripped"; fi
done < <(tail -n +2 "$list")
if ((failures)); then
    echo "$failures size or form problems in the programs of $list" >&2
    exit 1
fi
