# Bash completion of tessor: its commands, each command's options, archives (*.tzr) where an
# archive goes, disk files and folders elsewhere.

_tessor() {
    local cur prev words cword
    _init_completion || return

    local commands="create add list extract cat rm edit info test passwd convert restore mount umount"
    local common="--password-stdin --password-file --key-file --help"

    # The command is the first word after "tessor" that is not an option.
    local i command=""
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} != -* ]]; then
            command=${words[i]}
            break
        fi
    done

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "--version --help" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    # Values of options.
    case $prev in
        --password-file | --key-file | --new-password-file | --add-key-file)
            _filedir
            return
            ;;
        --format)
            COMPREPLY=($(compgen -W "1 2" -- "$cur"))
            return
            ;;
        --kdf-memory | --kdf-time | --remove-slot)
            return
            ;;
        --cipher)
            COMPREPLY=($(compgen -W "aes128 scramble" -- "$cur"))
            return
            ;;
        --password-encoding)
            COMPREPLY=($(compgen -W "utf8 cp936" -- "$cur"))
            return
            ;;
        --to | --from)
            # A folder inside the archive: nothing to offer without its password.
            return
            ;;
    esac

    # umount takes a mount point only, restore an archive and no password.
    if [[ $command == umount || $command == restore ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "--help" -- "$cur"))
        elif [[ $command == umount ]]; then
            _filedir -d
        else
            _filedir tzr
        fi
        return
    fi

    local options
    case $command in
        create) options="--format --cipher --kdf-memory --kdf-time --password-encoding --force" ;;
        add) options="--to" ;;
        list) options="--json" ;;
        extract) options="--from" ;;
        passwd)
            options="--new-password-stdin --new-password-file --add-key-file --remove-slot"
            options+=" --kdf-memory --kdf-time --remove-backup"
            ;;
        convert) options="--format --cipher --kdf-memory --kdf-time" ;;
        mount) options="--background" ;;
        *) options="" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options $common" -- "$cur"))
        return
    fi

    # The command's first operand is the archive; later ones are disk paths for create and add,
    # the target folder for extract, and paths inside the archive for the others.
    local operands=0 skip=""
    for ((i = i + 1; i < cword; i++)); do
        if [[ -n $skip ]]; then
            skip=""
        elif [[ ${words[i]} == --password-file || ${words[i]} == --cipher ||
            ${words[i]} == --key-file || ${words[i]} == --format ||
            ${words[i]} == --kdf-memory || ${words[i]} == --kdf-time ||
            ${words[i]} == --password-encoding || ${words[i]} == --new-password-file ||
            ${words[i]} == --add-key-file || ${words[i]} == --remove-slot ||
            ${words[i]} == --to || ${words[i]} == --from ]]; then
            skip=1
        elif [[ ${words[i]} != -* ]]; then
            operands=$((operands + 1))
        fi
    done
    if ((operands == 0)); then
        _filedir tzr
        return
    fi
    case $command in
        create | add) _filedir ;;
        extract | mount) _filedir -d ;;
    esac
} &&
    complete -F _tessor tessor
