# bash completion for olmfilter: its commands, each command's options, the kinds of --kind, the
# formats of --format and archive files. Keep it in step with --help (tests/cli/help_docs_test.py).
# Needs nothing but bash.

_olmfilter() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="list info extract help" global="--module --help -h --version"
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --module) ((i++)) ;;
            list | info | extract | help) command=${COMP_WORDS[i]} && break ;;
        esac
    done

    COMPREPLY=()
    case $prev in
        --module)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return ;;
        -o | --output)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return ;;
        --kind)
            # A comma-separated list: complete its last kind.
            local done="" last=$cur
            [[ $cur == *,* ]] && done=${cur%,*}, && last=${cur##*,}
            mapfile -t COMPREPLY < <(compgen -P "$done" -W "email contact group calendar task note" -- "$last")
            compopt -o nospace 2>/dev/null
            return ;;
        --format)
            # A comma-separated list, as for --kind.
            local done="" last=$cur
            [[ $cur == *,* ]] && done=${cur%,*}, && last=${cur##*,}
            mapfile -t COMPREPLY < <(compgen -P "$done" -W "msg eml mbox ics vcf txt" -- "$last")
            compopt -o nospace 2>/dev/null
            return ;;
        --names)
            mapfile -t COMPREPLY < <(compgen -W "safe posix" -- "$cur")
            return ;;
        --shard)
            mapfile -t COMPREPLY < <(compgen -W "auto" -- "$cur")
            return ;;
        -j | --jobs | --entry | --since | --until | --folder) return ;;
    esac

    local options shared="--kind --since --until --folder --names --archive-paths -q --quiet --module --help"
    case $command in
        "") options="$commands $global" ;;
        help)
            mapfile -t COMPREPLY < <(compgen -W "list info extract" -- "$cur")
            return ;;
        list | info) options="--json $shared" ;;
        extract) options="-o --output -j --jobs --format --force --entry --shard $shared" ;;
    esac
    if [[ -z $command || $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi
    # An archive (or a folder on the way to one).
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -d -- "$cur"; compgen -f -X '!*.olm' -- "$cur")
}
complete -F _olmfilter olmfilter
