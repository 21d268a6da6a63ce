#!/bin/sh
# Stand-in for the read-only questions that hostprepctl verify asks, copied under each tool's name
# (rpm, systemctl, docker, dnf, ostree; dnf5 beside dnf makes dnf a dnf 5). It appends
# "name<US>arg<US>arg..." to calls.log, then answers as the real tool does from the host described
# by the files beside it. Any other call is not a read-only probe: it is noted in forbidden.log,
# which fails the test, and exits 97 without changing anything; unless the file "changes" is
# there, for a test that lets hostprep work on the same host: then dnf install, remove, swap and
# config-manager, systemctl enable and disable, and docker pull change the files as the real
# tools change the host.
#   installed  package names, one a line
#   units      "UNIT STATE" lines, STATE as systemctl is-enabled prints it (enabled, disabled, static)
#   images     image references, one a line
#   repos      "ID enabled" or "ID disabled" lines: the .repo files' enabled= settings
#   repos.override.d/99-config_manager.repo  dnf 5's override file ("[ID]" then "enabled=0|1"),
#              which dnf 5 applies over the .repo files and dnf 4 knows nothing of
#   remotes    ostree remote names, one a line
# Shell built-ins only: PATH holds the stand-ins alone.
dir=${0%/*}; name=${0##*/}
{ printf '%s' "$name"; for a do printf '\037%s' "$a"; done; printf '\n'; } >>"$dir/calls.log"

forbidden() {
    { printf '%s' "$name"; for a do printf ' %s' "$a"; done; printf '\n'; } >>"$dir/forbidden.log"
    printf 'stand-in: %s %s is not a read-only probe\n' "$name" "$*" >&2
    exit 97
}

# Whether the line-per-name file $1 holds the name $2.
listed() {
    [ -r "$dir/$1" ] || return 1
    while IFS= read -r entry; do [ "$entry" = "$2" ] && return 0; done <"$dir/$1"
    return 1
}

# rpm -q NAME...: one line per name, the exit status counts the names not installed (at most 255).
query_packages() {
    missing=0
    for package do
        if listed installed "$package"; then
            printf '%s-1.0-1.fc41.x86_64\n' "$package"
        else
            printf 'package %s is not installed\n' "$package"
            missing=$((missing + 1))
        fi
    done
    [ "$missing" -gt 255 ] && missing=255
    exit "$missing"
}

# systemctl is-enabled UNIT...: one state a line; a unit without a file ends the call with an error
# on standard error, the units after it unasked. Exit 0 when any unit is enabled in systemctl's
# sense, as systemd 252's own command does.
unit_states() {
    any=no
    for unit do
        case $unit in *.*) ;; *) unit=$unit.service ;; esac
        state=
        if [ -r "$dir/units" ]; then
            while read -r known value; do [ "$known" = "$unit" ] && state=$value; done <"$dir/units"
        fi
        if [ -z "$state" ]; then
            printf 'Failed to get unit file state for %s: No such file or directory\n' "$unit" >&2
            exit 1
        fi
        printf '%s\n' "$state"
        case $state in enabled|enabled-runtime|static|indirect|generated|transient|alias) any=yes ;; esac
    done
    [ "$any" = yes ]
    exit $?
}

# docker image inspect --format FORMAT IMAGE...: the found ones on standard output, an error line
# for each missing one, exit 1 when any is missing.
inspect_images() {
    code=0
    for image do
        if listed images "$image"; then
            printf 'sha256:%s\n' "$image"
        else
            printf 'Error: No such image: %s\n' "$image" >&2
            code=1
        fi
    done
    exit "$code"
}

# Whether ID is enabled: its .repo setting, then (dnf 5 only) the override file's last word on it.
repo_state() {
    state=$2
    [ -e "$dir/dnf5" ] || { printf '%s' "$state"; return; }
    override=$dir/repos.override.d/99-config_manager.repo
    if [ -r "$override" ]; then
        section=
        while IFS= read -r line; do
            case $line in
            "[$1]") section=$1 ;;
            "["*) section= ;;
            enabled=1) [ "$section" = "$1" ] && state=enabled ;;
            enabled=0) [ "$section" = "$1" ] && state=disabled ;;
            esac
        done <"$override"
    fi
    printf '%s' "$state"
}

# dnf repolist --all (dnf 4), dnf repo list --all (dnf 5): a table with a heading.
list_repositories() {
    printf '%-24s %-32s %s\n' 'repo id' 'repo name' status
    if [ -r "$dir/repos" ]; then
        while read -r id state; do
            printf '%-24s %-32s %s\n' "$id" "The $id repository" "$(repo_state "$id" "$state")"
        done <"$dir/repos"
    fi
    exit 0
}

# Rewrites the file $1 without the lines whose first word is $2, then with the line $3 if given.
replace_line() {
    kept=
    if [ -r "$dir/$1" ]; then
        while IFS= read -r line; do
            case $line in "$2" | "$2 "*) ;; *) kept="$kept$line
" ;; esac
        done <"$dir/$1"
    fi
    printf '%s' "$kept" >"$dir/$1"
    [ -z "${3-}" ] || printf '%s\n' "$3" >>"$dir/$1"
}

# The changes of hostprep's own commands, on a host that allows them.
change_host() {
    verb=
    for a do
        case "$name:$verb:$a" in
        dnf::config-manager) verb=config ;;
        dnf:config:--set-enabled) verb=set-enabled ;;
        dnf:config:--set-disabled) verb=set-disabled ;;
        *:*:-*) ;;
        dnf::install | dnf::remove | dnf::swap) verb=$a ;;
        dnf:install:*) replace_line installed "$a" "$a" ;;
        dnf:remove:*) replace_line installed "$a" ;;
        dnf:swap:*) if [ -z "${swapped-}" ]; then replace_line installed "$a"; swapped=1; else replace_line installed "$a" "$a"; fi ;;
        dnf:set-enabled:*) replace_line repos "$a" "$a enabled" ;;
        dnf:set-disabled:*) replace_line repos "$a" "$a disabled" ;;
        dnf:config:setopt) verb=setopt ;;
        dnf:setopt:*.enabled=[01])
            # dnf 5 writes its override file, never the .repo files.
            [ -d "$dir/repos.override.d" ] || return 1
            printf '[%s]\nenabled=%s\n' "${a%.enabled=?}" "${a##*=}" >>"$dir/repos.override.d/99-config_manager.repo"
            ;;
        systemctl::enable | systemctl::disable) verb=$a ;;
        systemctl:enable:* | systemctl:disable:*)
            unit=$a; case $unit in *.*) ;; *) unit=$unit.service ;; esac
            state=
            if [ -r "$dir/units" ]; then while read -r known value; do [ "$known" = "$unit" ] && state=$value; done <"$dir/units"; fi
            if [ -z "$state" ]; then
                printf 'Failed to %s unit: Unit file %s does not exist.\n' "$verb" "$unit" >&2
                exit 1
            fi
            replace_line units "$unit" "$unit ${verb}d"
            ;;
        docker::pull) verb=pull ;;
        docker:pull:*) replace_line images "$a" "$a" ;;
        *) return 1 ;;
        esac
    done
    [ -n "$verb" ]
}

case "$name $*" in
"rpm -q "*) shift; query_packages "$@" ;;
"systemctl is-enabled "*) shift; unit_states "$@" ;;
"docker image inspect --format "*) shift 4; inspect_images "$@" ;;
"ostree remote list")
    if [ -r "$dir/remotes" ]; then while IFS= read -r remote; do printf '%s\n' "$remote"; done <"$dir/remotes"; fi
    exit 0
    ;;
"dnf repolist --all") [ -e "$dir/dnf5" ] && forbidden "$@"; list_repositories ;;
"dnf repo list --all") [ -e "$dir/dnf5" ] || forbidden "$@"; list_repositories ;;
esac
if [ -e "$dir/changes" ] && change_host "$@"; then exit 0; fi
forbidden "$@"
