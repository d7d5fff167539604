#!/bin/sh
# Runs a test program. The window tests (suite "Window") and the interface tests (suites whose name
# starts with "Ui") get a virtual X display of their own: 1366 x 768 for the laptop-screen suite
# "UiLaptop", 1920 x 1080 for the others. The server picks a free display number itself and reports
# it, so any number of these run side by side.
case " $* " in
*" --gtest_filter=UiLaptop."*) screen=1366x768x24 ;;
*" --gtest_filter=Window."* | *" --gtest_filter=Ui"*) screen=1920x1080x24 ;;
*) exec "$@" ;;
esac

dir=$(mktemp -d) || exit 1
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
server=$!
read -r number <"$dir/display"
if [ -z "$number" ]; then
    cat "$dir/xvfb.log" >&2
    kill "$server" 2>/dev/null
    rm -rf "$dir"
    exit 1
fi
DISPLAY=":$number" "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$dir"
exit $status
