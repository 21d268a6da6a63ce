#!/bin/sh
# Stand-in for dnf 5, copied as dnf5 beside the other stand-ins, with dnf a symbolic link to it as
# on Fedora 41 and later. It appends "dnf<US>arg<US>arg..." to calls.log like them, then reads its
# command line as dnf 5 does: an argument that dnf 5 does not know ends it with exit status 2 and
# dnf 5's message, so dnf 4's -v, update (unless aliased) and --set-enabled/--set-disabled fail.
#   dnf5.update-alias  present: "update" means "upgrade", as dnf 5's compatibility alias file says
#   repos.override.d   the folder of config-manager setopt's override file; setopt fails with exit
#                      status 1 while it is missing, unless given --create-missing-dir
#   dnf.exit           the exit status of every call that dnf 5 accepted
dir=${0%/*}; name=${0##*/}
{ printf '%s' "$name"; for a do printf '\037%s' "$a"; done; printf '\n'; } >>"$dir/calls.log"

refuse() { printf 'Unknown argument "%s" for command "%s"\n' "$1" "$2" >&2; exit 2; }

# Options take no arguments in the commands used here: any other option is unknown.
refuse_options() {
    command=$1; shift
    for a do
        case $a in -y|--assumeyes) ;; -*) refuse "$a" "$command" ;; esac
    done
}

# Writes each REPO.OPTION=VALUE of setopt into the override file, one section each.
set_options() {
    create=no
    for a do [ "$a" = --create-missing-dir ] && create=yes; done
    for a do
        case $a in --create-missing-dir) ;; -*) refuse "$a" setopt ;; *.*=*) ;; *) refuse "$a" setopt ;; esac
    done
    folder=$dir/repos.override.d
    if [ ! -d "$folder" ]; then
        if [ "$create" = no ]; then
            printf 'Directory "/etc/dnf/repos.override.d" does not exist. Add "--create-missing-dir" to create missing directories.\n' >&2
            exit 1
        fi
        # The one outside program: PATH holds only the stand-ins, and no built-in makes a folder.
        /bin/mkdir "$folder" || exit 1
    fi
    for a do
        [ "$a" = --create-missing-dir ] && continue
        key=${a%%=*}
        printf '[%s]\n%s=%s\n' "${key%.*}" "${key##*.}" "${a#*=}" >>"$folder/99-config_manager.repo"
    done
}

while [ $# -gt 0 ]; do
    case $1 in -y|--assumeyes) shift ;; -*) refuse "$1" dnf5 ;; *) break ;; esac
done
[ $# -gt 0 ] || { printf 'Missing command. Add "--help" for more information about the arguments.\n' >&2; exit 2; }
command=$1; shift
if [ "$command" = update ] && [ -e "$dir/dnf5.update-alias" ]; then command=upgrade; fi
case $command in
    install|remove|upgrade|swap) refuse_options "$command" "$@" ;;
    config-manager)
        [ "${1-}" = setopt ] || refuse "${1-}" config-manager
        shift
        set_options "$@"
        ;;
    *) refuse "$command" dnf5 ;;
esac

printf '%s: standard output\n' "$name"
printf '%s: standard error\n' "$name" >&2
code=0
if [ -r "$dir/$name.exit" ]; then read -r code <"$dir/$name.exit"; fi
exit "$code"
