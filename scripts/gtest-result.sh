#!/usr/bin/env bash
# The launcher of a GoogleTest executable's CTest commands: gtest-result.sh <results folder> <executable> <args>.
# A test that a part's process (scripts/gtest-parts.py) has run gets its outcome and output from the results
# folder, which it removes, so that a later run asks the executable again; a result older than the executable
# is ignored. Any other command (the listing, a test without a result) runs as given.
results=$1
shift
name=
for argument in "$@"; do
    case $argument in
        --gtest_filter=*) name=${argument#--gtest_filter=} ;;
    esac
done
result="$results/${name//\//%}.result"
if [[ -n $name && -f $result && $result -nt $1 ]]; then
    { read -r status && cat; } <"$result"
    rm -f "$result"
    [[ $status == passed || $status == skipped ]]
    exit
fi
exec "$@"
