# bash completion for velumix-tool
_velumix_tool() {
    local cur prev words cword
    _init_completion || return

    local commands="info verify extract create set import sign drop-signatures certs"
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            -*) ;;
            *) command="${words[i]}"; break ;;
        esac
    done

    case "$prev" in
        --text|--password-file)
            _filedir
            return ;;
        --name|--organization|--number|--date|--cert|--comment)
            return ;;
    esac

    if [ -z "$command" ]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    local options="--help"
    case "$command" in
        create) options="--text --name --organization --number --date --help" ;;
        set) options="--name --organization --number --date --help" ;;
        sign) options="--cert --comment --password-file --help" ;;
        certs)
            if [ "${words[i + 1]:-}" = import ] && [ $((i + 1)) -lt "$cword" ]; then
                options="--password-file --help"
            elif [ $((i + 1)) -eq "$cword" ]; then
                COMPREPLY=($(compgen -W "list import" -- "$cur"))
                return
            fi ;;
    esac
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case "$command" in
        certs) _filedir p12 ;;
        info|verify|drop-signatures|set|sign) _filedir esd ;;
        *) _filedir ;;
    esac
}
complete -F _velumix_tool velumix-tool
