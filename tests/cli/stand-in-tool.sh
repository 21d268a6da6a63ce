#!/bin/sh
# Stand-in host tool, copied under the name of each tool (dnf, rpm, rpm-ostree, ostree, systemctl,
# docker). It appends "name<US>arg<US>arg..." to calls.log beside itself, prints one line to its
# standard output and one to its standard error, then ends as the test asked:
#   NAME.gate    a FIFO: the tool reads one line from it first, so a test can act while it runs
#   NAME.signal  holds a signal name (TERM, KILL): the tool kills itself with it
#   NAME.exit    holds the exit status of every call
#   NAME.fail    lists arguments, one a line: a call carrying one of them exits with status 1
#   installed    lists package names, one a line: "rpm -q NAME" succeeds for those only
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
exit "$code"
