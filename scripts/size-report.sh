#!/usr/bin/env bash
# The Windows programs' sizes: for each program its file, its song image, the
# bytes left for code and data (raw, and compressed), against the budget of
# code and data that the 32-bit programs are held to; then, program by
# program, where the bytes go: the file's headers and sections, and the
# routines and data in each section. The Windows build writes the list of its
# programs (program-sizes.txt) and runs this as its size_report target.
#   size-report.sh LIST            prints the report
#   size-report.sh LIST --check    also fails unless every program is within
#                                  its budget (32-bit builds), has no window
#                                  or console (GUI subsystem), may execute
#                                  the section of its entry, imports from
#                                  KERNEL32 and WINMM only and carries no
#                                  debugging sections
#
# "code and data, xz" is the program file with its song image's bytes cut
# out (the image is found in the file by its content; it must be there
# exactly once), compressed with xz -9e into an .xz file, whose own headers
# (some 60 bytes) are counted. It says how much the code and data would
# still take if they were packed, which no program is.
# The sections are objdump -h's; a section's room in the file runs from its
# file offset to the next one's (or the end), so it holds its alignment
# padding, and the headers are all before the first section. The routines
# and data are the input sections of the link map (NAME.exe.map) of the very
# link that wrote the file.
set -euo pipefail
list=$1
check=${2:-}
[[ -f $list ]] || { echo "$list: no such list of programs; configure the Windows build first" >&2; exit 2; }
command -v xz >/dev/null || { echo "xz is missing: install xz-utils" >&2; exit 2; }
command -v c++filt >/dev/null || { echo "c++filt is missing: install binutils" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is missing" >&2; exit 2; }

# LIST: "objdump PATH" on its first line, then per program:
#   name exe image budget map    (budget 0: none applies to this build)
read -r _ objdump <"$list"
failures=0
fail() {
    echo "$1: $2" >&2
    failures=$((failures + 1))
}
bytes() { sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$1"; }  # 12345 -> 12,345

# without_image EXE IMAGE: the program file with the image's bytes cut out.
without_image() {
    python3 - "$1" "$2" <<'EOF'
import sys
exe, image = (open(p, "rb").read() for p in sys.argv[1:3])
count = exe.count(image)
if count != 1:
    sys.exit(f"{sys.argv[1]}: holds its song image {sys.argv[2]} {count} times, not once")
at = exe.find(image)
sys.stdout.buffer.write(exe[:at] + exe[at + len(image):])
EOF
}

# executable_entry EXE: whether the section that holds the entry point has
# the right to be executed.
executable_entry() {
    python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
entry = struct.unpack_from("<I", data, pe + 24 + 16)[0]
for i in range(count):
    at = pe + 24 + optional_size + 40 * i
    size, address = struct.unpack_from("<II", data, at + 8)
    if address <= entry < address + size:
        sys.exit(0 if struct.unpack_from("<I", data, at + 36)[0] & 0x20000000 else 1)
sys.exit(1)
EOF
}

# sections EXE: "name size room" per section with contents, after a first
# line "headers 0 room".
sections() {
    local file
    file=$(stat -c %s "$1")
    "$objdump" -h "$1" | awk -v file="$file" '
        function hex(h,   i, v) { sub(/^0x/, "", h); v = 0; for (i = 1; i <= length(h); i++) v = v * 16 + index("0123456789abcdef", tolower(substr(h, i, 1))) - 1; return v }
        $1 ~ /^[0-9]+$/ { name = $2; size = hex($3); off = hex($6); getline
                          if ($0 ~ /CONTENTS/) { n++; names[n] = name; sizes[n] = size; offs[n] = off }
                          else { bss[name] = size } }
        END {
            printf "headers 0 %d\n", n ? offs[1] : file
            for (i = 1; i <= n; i++) printf "%s %d %d\n", names[i], sizes[i], (i < n ? offs[i + 1] : file) - offs[i]
            for (b in bss) printf "%s %d 0\n", b, bss[b]
        }'
}

# pieces MAP: "section<TAB>size<TAB>what<TAB>object" per input section of the
# link map with bytes in the file, the import tables summed per section.
pieces() {
    awk '
        function hex(h,   i, v) { sub(/^0x/, "", h); v = 0; for (i = 1; i <= length(h); i++) v = v * 16 + index("0123456789abcdef", tolower(substr(h, i, 1))) - 1; return v }
        function flush() {
            if (piece != "" && size > 0) {
                what = label != "" ? label : piece
                if (piece ~ /^\.idata/) { what = "import tables"; object = "KERNEL32, WINMM" }
                if (piece == "*fill*") { what = "alignment fill"; object = "" }
                if (label == "" && piece ~ /^\.rdata/) what = "constants without a name"
                if (piece == ".reloc") { what = "base relocations"; object = "" }
                printf "%s\t%d\t%s\t%s\n", out, size, what, object
            }
            piece = ""; label = ""; size = 0; object = ""
        }
        /^Linker script and memory map/ { started = 1; next }
        !started { next }
        /^\/DISCARD\// { flush(); out = $1; next }
        /^\.[^ ]+/ { flush(); out = $1; next }
        out == "/DISCARD/" || out ~ /^\.debug/ { next }
        / = / { next }
        /^ (\*|SORT|KEEP)[^ ]*\(/ { flush(); pattern = $0; next }
        /^ +0x[0-9a-f]+ +0x[0-9a-f]+ +(LONG|SHORT|BYTE|QUAD) / && !pending {
            flush(); piece = pattern ~ /idata/ ? ".idata" : "(words)"; size = hex($2)
            label = "words of the linker script (ends of the constructor lists)"; next
        }
        /^ (\.|\*fill\*|COMMON)/ {
            flush(); piece = $1
            if (NF >= 3 && $2 ~ /^0x/) { size = hex($3); object = $4 }
            else pending = 1
            next
        }
        /^ +0x[0-9a-f]+ +0x[0-9a-f]+/ && pending { size = hex($2); object = $3; pending = 0; next }
        /^ +0x[0-9a-f]+ +[^ 0]/ && piece != "" && label == "" {
            sub(/^ +0x[0-9a-f]+ +/, ""); label = $0; next
        }
        END { flush() }' "$1" |
    awk -F'\t' '$3 == "import tables" { imports[$1] += $2; next } { print }
                END { for (s in imports) printf "%s\t%d\timport tables\tKERNEL32, WINMM\n", s, imports[s] }' |
    sed 's/\t\.[a-z]*\$\(_Z[^\t]*\)\t/\t\1\t/' | c++filt  # routines of internal linkage have no symbol line
}

printf '| program | file | song image | code and data | code and data, xz | budget |\n|---|---|---|---|---|---|\n'
programs=()
while read -r name exe image budget map; do
    for f in "$exe" "$image"; do [[ -f $f ]] || { echo "$f is missing: build the Windows programs first" >&2; exit 1; }; done
    programs+=("$name $exe $map")
    file=$(stat -c %s "$exe")
    song=$(stat -c %s "$image")
    left=$((file - song))
    packed=$(without_image "$exe" "$image" | xz -9e -c | wc -c)
    shown_budget="none"
    ((budget)) && shown_budget="$(bytes "$budget") B"
    printf '| %s.exe | %s B | %s B | %s B | %s B | %s |\n' "$name" "$(bytes "$file")" "$(bytes "$song")" \
        "$(bytes "$left")" "$(bytes "$packed")" "$shown_budget"
    [[ $check == --check ]] || continue

    headers=$("$objdump" -p -h "$exe")
    if ((budget && left > budget)); then
        fail "$exe" "$left bytes of code and data, over the budget of $budget"
    fi
    grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" || fail "$exe" "not a GUI-subsystem program: it would open a console"
    dlls=$(grep 'DLL Name:' <<<"$headers" | awk '{print toupper($3)}' | sort -u | tr '\n' ' ')
    [[ $dlls == "KERNEL32.DLL WINMM.DLL " ]] || fail "$exe" "imports from ${dlls:-nothing}, not from KERNEL32 and WINMM only"
    if grep -qE '^ +[0-9]+ \.debug' <<<"$headers"; then fail "$exe" "carries debugging sections: not stripped"; fi
    executable_entry "$exe" || fail "$exe" "its entry point is not in a section it may execute"
done < <(tail -n +2 "$list")

for entry in "${programs[@]}"; do
    read -r name exe map <<<"$entry"
    printf '\n### %s.exe\n\n| part | bytes | room in the file |\n|---|---|---|\n' "$name"
    total=0
    while read -r section size room; do
        total=$((total + room))
        if [[ $section == headers ]]; then
            printf '| headers | | %s B |\n' "$(bytes "$room")"
        elif ((room)); then
            printf '| %s | %s B | %s B |\n' "$section" "$(bytes "$size")" "$(bytes "$room")"
        else
            printf '| %s | %s B | none: zero-filled at load |\n' "$section" "$(bytes "$size")"
        fi
    done < <(sections "$exe")
    printf '| the file | | %s B |\n' "$(bytes "$total")"
    if [[ ! -f $map ]]; then
        echo "$map is missing: the link map of $exe" >&2
        exit 1
    fi
    printf '\n| section | bytes | routine or datum | from |\n|---|---|---|---|\n'
    pieces "$map" | grep -v '^\.bss' | sort -t$'\t' -k1,1 -k2,2nr |
        while IFS=$'\t' read -r section size what object; do
            # The link-time optimiser's objects have made-up names.
            [[ $object == *.ltrans*.o ]] && object="link-time optimised"
            printf '| %s | %s | %s | %s |\n' "$section" "$(bytes "$size")" "${what//|/\\|}" "${object##*/}"
        done
done
if ((failures)); then
    echo "$failures size or form problems in the programs of $list" >&2
    exit 1
fi
