#!/bin/sh
# Runs a test program. The window tests (suite "Window") and the interface tests (suites whose name
# starts with "Ui") get a virtual X display of their own: 1366 x 768 for the laptop-screen suite
# "UiLaptop", 1920 x 1080 for the others. Any number of these run side by side: each server takes a
# free display number from 100 up (the server's own lock file decides), so display :0, which JUCE
# falls back to without DISPLAY, stays free.
case " $* " in
*" --gtest_filter=UiLaptop."*) screen=1366x768x24 ;;
*" --gtest_filter=Window."* | *" --gtest_filter=Ui"*) screen=1920x1080x24 ;;
*) exec "$@" ;;
esac

dir=$(mktemp -d) || exit 1
mkfifo "$dir/ready"
number=""
first=$((100 + $$ % 800))
n=$first
while [ -z "$number" ] && [ $n -lt $((first + 200)) ]; do
    # The server writes its display number to fd 3 once it accepts clients; it exits at once when
    # another server holds that number.
    Xvfb ":$n" -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/ready" 2>"$dir/xvfb.log" &
    server=$!
    read -r number <"$dir/ready"
    [ -n "$number" ] || wait "$server" 2>/dev/null
    n=$((n + 1))
done
if [ -z "$number" ]; then
    cat "$dir/xvfb.log" >&2
    rm -rf "$dir"
    exit 1
fi
DISPLAY=":$number" "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$dir"
exit $status
