#!/bin/sh
# Stand-in host tool, copied under the name of each tool (dnf, rpm, rpm-ostree, ostree, systemctl,
# docker). It appends "name<US>arg<US>arg..." to calls.log beside itself, prints one line to its
# standard output and one to its standard error, then ends as the test asked:
#   NAME.gate    a FIFO: the tool reads one line from it first, so a test can act while it runs
#   NAME.signal  holds a signal name (TERM, KILL): the tool kills itself with it
#   NAME.exit    holds the exit status of every call
#   NAME.fail    lists arguments, one a line: a call carrying one of them exits with status 1
#   installed    lists package names, one a line: "rpm -q NAME" succeeds for those only
#   follows      present: a successful dnf install, remove or swap changes "installed" at once; an
#                rpm-ostree install or override remove appends "+NAME" or "-NAME" to "staged",
#                which the test applies to "installed" when it simulates the reboot. As dnf 5 does,
#                a swap whose first name is absent still installs the second, and removing an
#                absent name succeeds; a call that fails changes nothing
dir=${0%/*}; name=${0##*/}
{ printf '%s' "$name"; for a do printf '\037%s' "$a"; done; printf '\n'; } >>"$dir/calls.log"
printf '%s: standard output\n' "$name"
printf '%s: standard error\n' "$name" >&2
if [ -p "$dir/$name.gate" ]; then read -r _ <"$dir/$name.gate"; fi
if [ -r "$dir/$name.signal" ]; then read -r sig <"$dir/$name.signal"; kill -s "$sig" $$; fi
if [ "$name" = rpm ] && [ "$1" = -q ]; then
    if [ -r "$dir/installed" ]; then
        while IFS= read -r package; do [ "$package" = "$2" ] && exit 0; done <"$dir/installed"
    fi
    exit 1
fi
code=0
if [ -r "$dir/$name.exit" ]; then read -r code <"$dir/$name.exit"; fi
if [ -r "$dir/$name.fail" ]; then
    while IFS= read -r word; do
        for a do [ "$a" = "$word" ] && code=1; done
    done <"$dir/$name.fail"
fi
if [ "$code" = 0 ] && [ -e "$dir/follows" ]; then
    # The change a package command makes; built-ins only, since PATH holds the stand-ins alone.
    drop() {
        kept=
        if [ -r "$dir/installed" ]; then
            while IFS= read -r p; do [ "$p" = "$1" ] || kept="$kept$p
"; done <"$dir/installed"
        fi
        printf '%s' "$kept" >"$dir/installed"
    }
    add() { drop "$1"; printf '%s\n' "$1" >>"$dir/installed"; }
    stage() { printf '%s\n' "$1" >>"$dir/staged"; }
    verb=; swapped=
    for a do
        case "$name:$verb:$a" in
        dnf::install | dnf::remove | dnf::swap) verb=$a ;;
        rpm-ostree::install) verb=stage+ ;;
        rpm-ostree::override) verb=override ;;
        rpm-ostree:override:remove) verb=stage- ;;
        rpm-ostree:stage-:--install) verb=stage+ ;;
        *:*:-*) ;;
        *:install:*) add "$a" ;;
        *:remove:*) drop "$a" ;;
        *:swap:*) if [ -z "$swapped" ]; then drop "$a"; swapped=1; else add "$a"; fi ;;
        *:stage+:*) stage "+$a" ;;
        *:stage-:*) stage "-$a" ;;
        esac
    done
fi
exit "$code"
