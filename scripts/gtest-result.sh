#!/usr/bin/env bash
# The launcher of a GoogleTest executable's CTest commands: gtest-result.sh <results folder> <executable> <args>.
# A test that a part's process (scripts/gtest-parts.py) has run gets its outcome and output from the results
# folder, which it then empties, so that a later run asks the executable again; a result older than the
# executable is ignored. Any other command (the listing, a test without a result) runs as given. A full run
# starts this once per test, thousands of times: it reads, prints and empties the result with the shell's own
# commands, as a process started for each (cat, rm) cost more than the rest of the script.
results=$1
shift
name=
for argument in "$@"; do
    case $argument in
        --gtest_filter=*) name=${argument#--gtest_filter=} ;;
    esac
done
result="$results/${name//\//%}.result"
if [[ -n $name && -s $result && $result -nt $1 ]]; then
    IFS= read -r -d '' text <"$result"
    : >"$result"
    status=${text%%$'\n'*}
    printf '%s' "${text#*$'\n'}"
    [[ $status == passed || $status == skipped ]]
    exit
fi
exec "$@"
