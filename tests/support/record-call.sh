#!/bin/sh
# Records a call of a real host tool, then runs it. Copied under the tool's name (dnf, rpm,
# systemctl...) into a folder first on PATH; appends "name<US>arg<US>arg..." to calls.log beside
# itself, as the stand-in tools do. With a file "caller" beside it, only the calls made by the
# process of that name (/proc/PID/comm) are recorded.
dir=${0%/*}; name=${0##*/}
if [ ! -r "$dir/caller" ] || [ "$(cat "/proc/$PPID/comm" 2>/dev/null)" = "$(cat "$dir/caller")" ]; then
    { printf '%s' "$name"; for a do printf '\037%s' "$a"; done; printf '\n'; } >>"$dir/calls.log"
fi
exec "/usr/bin/$name" "$@"
