# Shared by the audits: what objdump says about one library, ELF or PE.
# Sourced, with OBJDUMP and LIBRARY set. Every helper fails loudly rather
# than returning nothing, so an audit never passes for lack of material.

# A hex number without 0x as an awk number (mawk has no strtonum).
AWK_HEX='function hex(s,   i, v) { v = 0; s = tolower(s); for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return v }'

fail() {
    echo "AUDIT FAILED: $LIBRARY: $*" >&2
    exit 1
}

binary_format() {
    local format
    format=$("$OBJDUMP" -f "$LIBRARY" 2>/dev/null | sed -n 's/.*file format //p')
    case "$format" in
        elf32-i386 | elf64-x86-64) echo elf ;;
        pei-i386 | pei-x86-64) echo pe ;;
        *) fail "unknown file format '$format' (is $OBJDUMP the right objdump?)" ;;
    esac
}

# The exported names, one per line: the dynamic symbols an ELF library
# defines, or the names of a PE export table.
exported_names() {
    case "$(binary_format)" in
        elf) "$OBJDUMP" -T "$LIBRARY" | awk '$0 ~ /^[0-9a-f]+ / && $0 !~ /\*UND\*/ { print $NF }' ;;
        pe) "$OBJDUMP" -p "$LIBRARY" | awk '
                /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
                names && /^[ \t]*$/ { names = 0 }
                names && /^[ \t]*\[ *[0-9]+\] / { print $NF }' ;;
    esac
}

# The address at which an exported function starts, in hex without 0x.
export_address() {
    local name=$1 address=""
    case "$(binary_format)" in
        elf)
            address=$("$OBJDUMP" -T "$LIBRARY" |
                awk -v n="$name" '$NF == n && $0 ~ / DF / && $0 !~ /\*UND\*/ { print $1 }') ;;
        pe)
            # The name table gives each name's index into the export
            # address table; that table gives the RVA at the same index.
            local fields
            fields=$("$OBJDUMP" -p "$LIBRARY" | awk -v n="$name" '
                /^ImageBase/ { base = $2 }
                /^Export Address Table -- Ordinal Base/ { table = 1; next }
                /^\[Ordinal\/Name Pointer\] Table/ { names = 1; table = 0; next }
                /^[ \t]*$/ { table = 0; names = 0 }
                table && /Export RVA/ { i = $0; sub(/^[ \t]*\[ */, "", i); sub(/\].*/, "", i)
                                        rva[i + 0] = $(NF - 2) }
                names && $NF == n { i = $0; sub(/^[ \t]*\[ */, "", i); sub(/\].*/, "", i); index_of = i + 0; found = 1 }
                END { if (found && (index_of in rva)) print base, rva[index_of] }')
            [ -n "$fields" ] && address=$(printf '%x' $(( 16#${fields% *} + 16#${fields#* } ))) ;;
    esac
    [ -n "$address" ] || fail "exported function $name not found"
    echo "$address" | sed 's/^0*//'
}

# The code ranges of the call frame information, "start end" per line in
# hex: every compiled function has one, with or without a symbol table.
code_ranges() {
    local ranges
    ranges=$("$OBJDUMP" --dwarf=frames "$LIBRARY" 2>/dev/null |
        sed -n 's/.* FDE .*pc=\([0-9a-f]*\)\.\.\([0-9a-f]*\).*/\1 \2/p')
    [ -n "$ranges" ] || fail "no call frame information to delimit functions"
    echo "$ranges"
}

# objdump's listing as "address<TAB>mnemonic operands<TAB>function" lines;
# the function is the nearest symbol objdump names, or "?" without symbols.
instruction_lines() {
    awk '/^[0-9a-f]+ <.*>:$/ { f = $2; gsub(/[<>:]/, "", f); next }
         /^ *[0-9a-f]+:\t/ { a = $0; sub(/^ */, "", a); i = index(a, ":"); print substr(a, 1, i - 1) "\t" substr(a, i + 2) "\t" (f == "" ? "?" : f) }'
}

# Disassembles [start, end).
disassemble_range() {
    "$OBJDUMP" -d --no-show-raw-insn -w --start-address="0x$1" --stop-address="0x$2" "$LIBRARY" | instruction_lines
}

# Every instruction of the library's code sections.
disassemble_all() {
    "$OBJDUMP" -d --no-show-raw-insn -w "$LIBRARY" | instruction_lines
}

# The kernel: the exported function's range and, transitively, the range
# of every function it calls or jumps to directly inside the library (code
# the compiler did not inline, or moved to a cold section). Calls through
# import stubs or the PLT lead out of the library and end the walk there.
kernel_disassembly() {
    local entry ranges pending seen out start end target
    entry=$(export_address GuitarAirMixerProc)
    ranges=$(code_ranges)
    pending=$entry
    seen=" "
    out=""
    while [ -n "$pending" ]; do
        target=${pending%% *}
        pending=${pending#"$target"}
        pending=${pending# }
        read -r start end < <(echo "$ranges" | awk -v a="$target" "$AWK_HEX"'
            { s = hex($1); e = hex($2); t = hex(a)
              if (t >= s && t < e) { print $1, $2; exit } }') || true
        if [ -z "${start:-}" ]; then
            [ "$target" = "$entry" ] && fail "no function range contains GuitarAirMixerProc at 0x$entry"
            continue  # an import stub or PLT entry: not library code
        fi
        case "$seen" in *" $start "*) start=""; continue ;; esac
        seen="$seen$start "
        echo "kernel code: 0x$start..0x$end" >&2
        local code
        code=$(disassemble_range "$start" "$end")
        out="$out$code"$'\n'
        # Direct calls and jumps that leave this range.
        for t in $(echo "$code" | awk -F'\t' -v s="$start" -v e="$end" "$AWK_HEX"'
                $2 ~ /^(call|jmp)[a-z]* +[0-9a-f]+( |$)/ {
                    split($2, w, " "); t = hex(w[2])
                    if (t < hex(s) || t >= hex(e)) print w[2] }' | sort -u); do
            pending="$pending $t"
        done
        pending=${pending# }
        start=""
    done
    printf '%s' "$out"
}
